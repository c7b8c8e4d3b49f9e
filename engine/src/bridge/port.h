#pragma once

// Messages to app-side ports, through the post function that the app stored.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "forgecore/bridge_abi.h"

namespace bridge {

void store_post_function(forge_bridge_post_fn post);

// False when no post function is stored or the app refused the message (its port is closed).
bool post_message(int64_t port, const std::vector<uint8_t>& message);

forge_bridge_shutdown_fn create_shutdown_hook();

// The port number that a stream-sink argument carries as decimal text, with an optional sign.
std::optional<int64_t> parse_port_text(std::string_view text);

}  // namespace bridge
