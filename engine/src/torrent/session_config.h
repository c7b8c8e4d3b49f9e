#pragma once

// Session settings for tests that run a swarm on this machine only. The product never calls
// this; it exists so that in-process tests keep the DHT, local peer discovery and port
// mapping from sending anything off the machine, and listen on an ephemeral loopback port so
// that test processes can run side by side.

#include <cstdint>

namespace torrent::imp {

// Must be called before the session is created; later calls have no effect on it.
void use_loopback_only_session();
bool loopback_only_session();

// The port the session accepts peers on, 0 without a session.
uint16_t session_listen_port();

}  // namespace torrent::imp
