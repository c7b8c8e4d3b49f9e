#pragma once

#include "download/application/page_link_scanner.h"

#include <QList>
#include <QString>
#include <QVariant>

namespace kestrin {

// The script that collects the live page's link, video, audio, source and image addresses (at
// most 500) and returns them as the JSON text of an array of {url, tag, poster}, "[]" when it
// fails. It only reads the document; it runs in a script world of the app's own, so the page's
// scripts can neither see nor replace it.
QString browserLinkScanScript();

// The likely downloads in what the script returned. The result is read as JSON data, never
// run: a list, or a text holding one; anything else gives no links.
QList<GrabbedLink> linksFromScanResult(const QVariant& result);

}  // namespace kestrin
