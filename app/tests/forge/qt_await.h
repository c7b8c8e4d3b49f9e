#pragma once

// The app's tests name the shared Qt wait helpers by this path.
#include <kestrin/testing/qt_await.h>
