/*
 * Connects later kestrin processes and the hand-off host to the bridges that serve them, and
 * refreshes the desktop entry and browser manifests at each start, even when there is no instance
 * server.
 */
#include "host_links.h"

#include "desktop_integration.h"
#include "incoming_link_bridge.h"
#include "single_instance.h"
#include "window_control_bridge.h"

namespace kestrin::host {

HostLinks::HostLinks(channels::Endpoint& host, InstanceServer* instance, IncomingLinkBridge& incomingLinks,
                     WindowControlBridge& windowControl)
    : _safariExtension(host) {
  if (instance != nullptr) {
    // The handlers keep references, so both bridges must outlive any call to them.
    instance->setHandlers({
        .open =
            [&incomingLinks](const QStringList& links) {
              for (const QString& link : links) incomingLinks.open(link);
            },
        .show = [&windowControl] { windowControl.showAndFocus(); },
        .handoffsAvailable = [&incomingLinks] { incomingLinks.notifyHandoffsAvailable(); },
    });
  }
  DesktopIntegration(DesktopIntegration::standardEnvironment()).install();
}

}  // namespace kestrin::host
