#pragma once

// The running kestrin program's per-user socket: a second `kestrin` hands it the links it was
// started with, and the browser hand-off host tells it that the queue may hold entries. Plain
// C++ and POSIX, so the hand-off host uses it without Qt.
//
// The socket lives in a private folder ("$XDG_RUNTIME_DIR/kestrin", or a per-user folder under
// the system's temporary folder when no runtime folder is set) and talks to peers of the same
// user only: both ends check the other's credentials. One connection carries one message, a
// JSON object on one line; the program answers "ok" on a line of its own when it took it.
#include <nlohmann/json.hpp>

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace kestrin {

// The message kinds. "open" carries "urls", a non-empty list of texts, each handed to the app as
// if the program had been started with it; "show" brings the window forward;
// "handoffsAvailable" means the hand-off queue may hold entries; "ping" only asks whether the
// program answers.
inline constexpr const char* kInstanceOpenKind = "open";
inline constexpr const char* kInstanceShowKind = "show";
inline constexpr const char* kInstanceHandoffsKind = "handoffsAvailable";
inline constexpr const char* kInstancePingKind = "ping";

// A message longer than this is refused unread.
inline constexpr std::size_t kMaxInstanceMessageBytes = 1024 * 1024;

// The folder of the socket and its lock file: $XDG_RUNTIME_DIR/kestrin when XDG_RUNTIME_DIR is an
// absolute path, else <temporary folder>/kestrin-<uid>.
std::filesystem::path instanceFolder();
std::filesystem::path instanceSocketPath(const std::filesystem::path& folder);
std::filesystem::path instanceLockPath(const std::filesystem::path& folder);

// Creates the folder 0700 (its parent must exist) or checks an existing one: it must be a real
// folder, not a link, owned by this user; a mode open to others is tightened. Throws
// std::runtime_error naming the folder and the reason otherwise.
void ensureInstanceFolder(const std::filesystem::path& folder);

// Whether a peer with these credentials may talk to this process: only processes of the same
// effective user.
bool isSameUserPeer(uid_t peerUid, uid_t ownUid);

// The user id of the process at the other end of a connected Unix socket, nullopt when the
// system cannot tell.
std::optional<uid_t> peerUidOf(int socketFd);

enum class InstanceSendResult {
  delivered,    // the program answered "ok"
  noListener,   // no socket, or nobody accepts on it
  refusedPeer,  // the socket belongs to another user
  noAnswer,     // connected, but the program did not answer in time or refused the message
};

// Connects to the socket at path and sends one message, then waits up to timeout for the
// answer. Never throws.
InstanceSendResult sendInstanceMessage(const std::filesystem::path& socketPath, const nlohmann::json& message,
                                       std::chrono::milliseconds timeout);

}  // namespace kestrin
