#pragma once

#include "core/json.h"

#include <QByteArray>
#include <QString>

#include <string>

namespace kestrin::update_testing {

// The Qt event loop every test of this executable runs on.
void ensureApp();

// The lower-case hex SHA-256 of bytes.
QString sha256Of(const QByteArray& bytes);

// A manifest object that is valid and newer than the running 1.0.3+29; tests change members.
Json validManifest(const std::string& installerUrl = "https://downloads.example.test/Kestrin.tar.gz");

// The source tree's apply script.
QString applyScriptPath();

}  // namespace kestrin::update_testing
