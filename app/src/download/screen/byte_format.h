#pragma once

#include <QString>
#include <QtGlobal>

namespace kestrin {

// A byte count as the low-disk prompt and the file manager show it: whole bytes below 1024,
// then KB, MB, GB or TB (1024-based, nothing above TB) with one decimal below 10 and none from
// 10 on. Unlike formatBytes the unit is chosen before rounding, so 1048575 bytes read "1024 KB".
QString formatByteSize(qint64 bytes);

}  // namespace kestrin
