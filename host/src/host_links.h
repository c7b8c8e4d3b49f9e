#pragma once

#include "safari_extension_bridge.h"

#include <kestrin/channels/method_channel.h>

namespace kestrin::host {

class IncomingLinkBridge;
class InstanceServer;
class WindowControlBridge;

// How links reach the program from outside its window, set up at start: the extension settings
// channel, the kestrin processes started after this one (their links go to the app as
// "openUrl", a bare start brings the window forward) and the hand-off host's notices, and the
// desktop entry and browser manifests of this user.
class HostLinks {
 public:
  // instance may be null: then this process does not listen for later ones.
  HostLinks(channels::Endpoint& host, InstanceServer* instance, IncomingLinkBridge& incomingLinks,
            WindowControlBridge& windowControl);

 private:
  SafariExtensionBridge _safariExtension;
};

}  // namespace kestrin::host
