// forge-fetch: runs one HTTP download through libforgecore's bridge, as the app does, so the
// engine can be timed and compared with other downloaders. It loads the library by path, talks to
// it only through the C exports and the wire codec, and prints the terminal progress record as one
// JSON line on standard output (the engine's own log lines go to standard error).
//
//   forge-fetch [--library PATH] [--connections N] [--smart-auto] [--speed-limit BPS]
//               [--proxy URL] [--header 'K: V']... [--pause-after-ms MS] [--parts-json JSON]
//               [--total BYTES] URL DEST
//   forge-fetch [--library PATH] --torrent FILE|MAGNET --save DIR [--session DIR]
//
// With --torrent it adds a .torrent file or a magnet link to the engine's torrent session
// (through the bridge only), waits until every byte is there and prints the last
// TorrentUpdate as one JSON line. Peers come from the torrent's trackers or the magnet's
// x.pe addresses (and the DHT). Exits 0 only when the download completed.
#include <curl/curl.h>
#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "forgecore/bridge_abi.h"
#include "forgecore/wire_codec.h"

namespace {

using Json = nlohmann::ordered_json;

// Every bridge call names a port, and replies come back tagged with it, so these values only have
// to differ from one another. The progress port is not used for a call: it goes to the engine as
// text inside the start request.
constexpr int64_t kStartReplyPort = 1;
constexpr int64_t kProgressPort = 2;
constexpr int64_t kPauseReplyPort = 3;

// One byte range of the file. Both ends are inclusive, so a 10-byte file in one part runs from 0
// to 9. When the size is unknown, plan_parts sends a single part with both ends 0.
struct Part {
  int32_t index = 0;
  uint64_t start_byte = 0;
  uint64_t end_byte = 0;
  uint64_t downloaded_bytes = 0;
};

// One decoded item of the progress stream. Each item is a full snapshot, so the main loop keeps
// only the newest.
struct Progress {
  std::string id;
  std::string status;
  uint64_t received_bytes = 0;
  uint64_t network_received_bytes = 0;
  uint64_t total_bytes = 0;
  std::vector<Part> parts;
  std::optional<std::string> error_message;
};

struct Options {
  std::string library;
  unsigned connections = 1;
  // Tells a typed "--connections 1" from the default of 1. Smart Auto picks its own count only
  // when this is false.
  bool connections_given = false;
  bool smart_auto = false;
  uint64_t speed_limit = 0;
  std::string proxy;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<long> pause_after_ms;
  std::optional<std::vector<Part>> parts;
  // When set, no HEAD request is made and the server is taken to accept ranges.
  std::optional<uint64_t> total;
  std::string url;
  std::string destination;
  std::string torrent;
  std::string save;
  std::string session;
};

// Messages posted by the engine, in arrival order.
struct Mailbox {
  // Guards messages. post_message takes it too, so the consuming loops release it before they call
  // the bridge or decode a message.
  std::mutex mutex;
  std::condition_variable arrived;
  std::deque<std::pair<int64_t, std::vector<uint8_t>>> messages;
};
Mailbox g_mailbox;

// The callback handed to the engine. It copies the bytes before queueing them, so the queue never
// refers to the engine's buffer, and it treats a negative length as an empty message. Copying
// before taking the lock keeps the locked section short.
int32_t post_message(int64_t port, const uint8_t* message, int32_t length) {
  std::vector<uint8_t> copy(message, message + (length > 0 ? length : 0));
  std::lock_guard lock(g_mailbox.mutex);
  g_mailbox.messages.emplace_back(port, std::move(copy));
  g_mailbox.arrived.notify_all();
  return 1;
}

// Callers pass code 1 when the engine refuses or fails the work. The default of 2 covers bad
// arguments, set-up trouble and undecodable stream items.
[[noreturn]] void die(const std::string& message, int code = 2) {
  std::cerr << "forge-fetch: " << message << std::endl;
  // Engine threads may be running; static destructors must not race them.
  std::_Exit(code);
}

int usage() {
  std::cerr << "usage: forge-fetch [--library PATH] [--connections N] [--smart-auto] "
               "[--speed-limit BPS] [--proxy URL] [--header 'K: V']... [--pause-after-ms MS] "
               "[--parts-json JSON] [--total BYTES] URL DEST\n"
               "       forge-fetch [--library PATH] --torrent FILE|MAGNET --save DIR "
               "[--session DIR]\n";
  return 2;
}

// Accepts plain decimal digits only. The check comes before stoull because stoull also takes
// leading blanks and signs, and would turn "-1" into 18446744073709551615.
uint64_t parse_number(const std::string& text, const char* what) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
    die(std::string("invalid ") + what + ": '" + text + "'");
  }
  // The text is all digits by now, so what can still throw is a value above 64 bits.
  try {
    return std::stoull(text);
  } catch (const std::exception&) {
    die(std::string("invalid ") + what + ": '" + text + "'");
  }
}

std::vector<Part> parse_parts(const std::string& text) {
  std::vector<Part> parts;
  try {
    Json json = Json::parse(text);
    // Accept a bare array or a whole progress record, so a paused run's output can be fed back.
    const Json& list = json.is_object() ? json.at("parts") : json;
    for (const auto& item : list) {
      Part p;
      p.index = item.at("index").get<int32_t>();
      p.start_byte = item.at("start_byte").get<uint64_t>();
      p.end_byte = item.at("end_byte").get<uint64_t>();
      // May be left out, and the part then starts from nothing. The other three fields are
      // required: at() throws when one is missing, and the handler below ends the program.
      p.downloaded_bytes = item.value("downloaded_bytes", uint64_t{0});
      parts.push_back(p);
    }
  } catch (const std::exception& e) {
    die(std::string("invalid --parts-json: ") + e.what());
  }
  return parts;
}

// Tries a non-empty environment variable first, then the lib folder beside the executable's own
// folder: /opt/k/bin/forge-fetch gives /opt/k/lib/libforgecore.so. If the link cannot be read, the
// bare name leaves the search to the dynamic loader.
std::string default_library() {
  if (const char* env = std::getenv("FORGE_FETCH_LIBRARY"); env && *env) return env;
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return "libforgecore.so";
  return (self.parent_path().parent_path() / "lib" / "libforgecore.so").string();
}

Options parse_options(int argc, char** argv) {
  Options o;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Takes the next argument and moves i past it, so the loop does not read a value as an option,
    // even one that begins with two dashes.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) die("missing value after " + arg);
      return argv[++i];
    };
    if (arg == "--library") {
      o.library = value();
    } else if (arg == "--connections") {
      o.connections = static_cast<unsigned>(parse_number(value(), "connection count"));
      if (o.connections == 0) die("--connections must be at least 1");
      o.connections_given = true;
    } else if (arg == "--smart-auto") {
      o.smart_auto = true;
    } else if (arg == "--speed-limit") {
      o.speed_limit = parse_number(value(), "speed limit");
    } else if (arg == "--proxy") {
      o.proxy = value();
    } else if (arg == "--header") {
      std::string h = value();
      auto colon = h.find(':');
      if (colon == std::string::npos || colon == 0) die("invalid header '" + h + "'");
      std::string v = h.substr(colon + 1);
      // For a value made only of blanks the search returns npos, and erase then removes the whole
      // text, leaving an empty value.
      v.erase(0, v.find_first_not_of(" \t"));
      o.headers.emplace_back(h.substr(0, colon), v);
    } else if (arg == "--pause-after-ms") {
      o.pause_after_ms = static_cast<long>(parse_number(value(), "pause delay"));
    } else if (arg == "--parts-json") {
      o.parts = parse_parts(value());
    } else if (arg == "--total") {
      o.total = parse_number(value(), "total");
    } else if (arg == "--torrent") {
      o.torrent = value();
    } else if (arg == "--save") {
      o.save = value();
    } else if (arg == "--session") {
      o.session = value();
    } else if (arg == "--help" || arg == "-h") {
      std::exit(usage());
    } else if (arg.rfind("--", 0) == 0) {
      // Reached only after all known names were compared. Other arguments, including those with a
      // single dash except -h, count as positional.
      die("unknown option " + arg);
    } else {
      positional.push_back(arg);
    }
  }
  if (o.library.empty()) o.library = default_library();
  if (!o.torrent.empty()) {
    // Torrent mode has its own form: no positional arguments, and a save folder is required. It
    // returns before the URL and DEST check, which would reject it.
    if (!positional.empty() || o.save.empty()) std::exit(usage());
    return o;
  }
  if (positional.size() != 2) std::exit(usage());
  o.url = positional[0];
  o.destination = positional[1];
  return o;
}

// One HEAD request for the size and whether the server takes ranges.
struct HeadInfo {
  uint64_t total = 0;
  bool supports_resume = false;
};

// Only a failed transfer ends the program. An answer outside 200 to 299 yields size 0 without
// ranges, which makes plan_parts fall back to one part of unknown size.
HeadInfo probe(const Options& o) {
  HeadInfo info;
  CURL* curl = curl_easy_init();
  if (!curl) die("curl_easy_init failed");
  curl_easy_setopt(curl, CURLOPT_URL, o.url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 9L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 15L);
  if (!o.proxy.empty()) curl_easy_setopt(curl, CURLOPT_PROXY, o.proxy.c_str());
  curl_slist* list = nullptr;
  for (const auto& [k, v] : o.headers) list = curl_slist_append(list, (k + ": " + v).c_str());
  if (list) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  using HeaderFn = size_t (*)(char*, size_t, size_t, void*);
  // libcurl calls this once per header line. The explicit pointer type matters: curl_easy_setopt
  // is variadic, so a lambda object would be passed as it is instead of being converted to a
  // function pointer.
  HeaderFn on_header = [](char* data, size_t size, size_t n, void* user) -> size_t {
    // The data is not null-terminated, so the length has to come from size * n.
    std::string line(data, size * n);
    // A new status line starts the headers of the next response of a redirect chain.
    if (line.rfind("HTTP/", 0) == 0) *static_cast<bool*>(user) = false;
    std::string lower = line;
    // Header names are case-insensitive, so "Accept-Ranges" and "accept-ranges" must both match.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower.rfind("accept-ranges:", 0) == 0 && lower.find("bytes") != std::string::npos) {
      *static_cast<bool*>(user) = true;
    }
    // Any other count tells libcurl that the callback failed, and it aborts the transfer.
    return size * n;
  };
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &info.supports_resume);
  CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_off_t length = -1;
  curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  // libcurl does not copy the header list, so it can be freed only after the transfer has run.
  curl_slist_free_all(list);
  curl_easy_cleanup(curl);
  if (rc != CURLE_OK) die(std::string("HEAD request failed: ") + curl_easy_strerror(rc));
  if (status < 200 || status > 299) {
    std::cerr << "forge-fetch: HEAD answered " << status << "; size unknown\n";
    return HeadInfo{};
  }
  // libcurl reports -1 when the response gave no length, and total then stays 0.
  if (length > 0) info.total = static_cast<uint64_t>(length);
  // Ranges are of no use without a size, because the part boundaries are computed from it.
  if (info.total == 0) info.supports_resume = false;
  return info;
}

// The first range plan of the app: equal parts, or one part without ranges or size.
std::vector<Part> plan_parts(uint64_t total, bool resumable, unsigned connections) {
  // The returned plan always holds at least one part, and its parts are contiguous, in order and
  // numbered from 0.
  std::vector<Part> parts;
  if (!resumable || total == 0 || connections <= 1) {
    parts.push_back({0, 0, total == 0 ? 0 : total - 1, 0});
    return parts;
  }
  // Rounds up so that the parts cover the whole file. Ten bytes over 4 connections give size 3 and
  // the ranges 0-2, 3-5, 6-8 and 9-9, the last one cut short by the min below.
  uint64_t size = (total + connections - 1) / connections;
  for (unsigned i = 0; i < connections; ++i) {
    uint64_t start = size * i;
    // Rounding up can use up the file early. Five bytes over 4 connections give size 2 and the
    // ranges 0-1, 2-3 and 4-4; the fourth would start at 6, so there are only three parts.
    if (start >= total) break;
    uint64_t end = std::min(total - 1, size * (i + 1) - 1);
    parts.push_back({static_cast<int32_t>(parts.size()), start, end, 0});
  }
  return parts;
}

// The app's automatic connection count for a resumable file of `total` bytes on an ordinary host.
unsigned automatic_connections(uint64_t total, bool resumable) {
  constexpr uint64_t kMiB = 1024 * 1024;
  if (!resumable || total < 4 * kMiB) return 1;
  if (total < 8 * kMiB) return 1;
  // The limits are exclusive: exactly 8 MiB already gets 2 connections, 100 MiB gets 4, and
  // exactly 512 MiB gets 16.
  if (total < 32 * kMiB) return 2;
  if (total < 128 * kMiB) return 4;
  if (total < 512 * kMiB) return 8;
  return 16;
}

// Puts the request headers and the engine's settings into one JSON object whose values are all
// text, numbers and flags included.
std::string headers_json(const Options& o) {
  Json json = Json::object();
  // A header name given twice keeps its last value. The settings are assigned after this loop, so
  // they replace a header of the same name.
  for (const auto& [k, v] : o.headers) json[k] = v;
  // As the app does: Smart Auto without a chosen count prefers none (0).
  unsigned preferred = o.smart_auto && !o.connections_given ? 0 : o.connections;
  json["__kestrin_preferred_connection_count"] = std::to_string(preferred);
  json["__kestrin_smart_auto"] = o.smart_auto ? "true" : "false";
  json["__kestrin_http_protocol"] = "auto";
  if (!o.proxy.empty()) json["__kestrin_proxy_url"] = o.proxy;
  return json.dump();
}

// The field order and widths must match read_part, since the two describe the same record in
// opposite directions.
void put_part(forge::wire::Encoder& e, const Part& p) {
  e.put_i32(p.index);
  e.put_u64(p.start_byte);
  e.put_u64(p.end_byte);
  e.put_u64(p.downloaded_bytes);
}

Part read_part(forge::wire::Decoder& d) {
  Part p;
  p.index = d.read_i32();
  p.start_byte = d.read_u64();
  p.end_byte = d.read_u64();
  p.downloaded_bytes = d.read_u64();
  return p;
}

// The order of the reads is the record's layout, so a field cannot be moved on its own. Nothing is
// checked here: the caller has to call finish() on the decoder before it uses the result.
Progress read_progress(forge::wire::Decoder& d) {
  Progress p;
  p.id = d.read_string();
  p.status = d.read_string();
  p.received_bytes = d.read_u64();
  p.network_received_bytes = d.read_u64();
  p.total_bytes = d.read_u64();
  // 28 agrees with what read_part consumes: 4 bytes for the index and 8 for each of the three
  // 64-bit fields.
  p.parts = d.read_list<Part>(28, [](forge::wire::Decoder& dd) { return read_part(dd); });
  p.error_message = d.read_optional_string();
  return p;
}

// The keys keep their insertion order because Json is the ordered variant. The part fields carry
// the names parse_parts looks for, which is what lets a printed record be passed back through
// --parts-json.
std::string progress_json(const Progress& p) {
  Json json;
  json["id"] = p.id;
  json["status"] = p.status;
  json["received_bytes"] = p.received_bytes;
  json["network_received_bytes"] = p.network_received_bytes;
  json["total_bytes"] = p.total_bytes;
  // Set explicitly so that a record without parts prints [] and not null.
  json["parts"] = Json::array();
  for (const auto& part : p.parts) {
    Json item;
    item["index"] = part.index;
    item["start_byte"] = part.start_byte;
    item["end_byte"] = part.end_byte;
    item["downloaded_bytes"] = part.downloaded_bytes;
    json["parts"].push_back(item);
  }
  json["error_message"] = p.error_message ? Json(*p.error_message) : Json(nullptr);
  return json.dump();
}

// Loads the engine and holds the entry points used for calls. The library is never unloaded, so
// these pointers stay valid until the process ends.
struct Bridge {
  void* handle = nullptr;
  wyr_dispatcher_fn dispatch = nullptr;
  forge_bridge_buffer_new_fn buffer_new = nullptr;

  template <typename Fn>
  Fn symbol(const char* name) {
    // The name and Fn must belong together: the cast cannot check that the export really has that
    // signature.
    void* p = dlsym(handle, name);
    if (!p) die(std::string("missing export ") + name + " in the engine library");
    return reinterpret_cast<Fn>(p);
  }

  explicit Bridge(const std::string& path) {
    // RTLD_NOW makes unresolved functions fail here with a message instead of in the middle of a
    // timed transfer. RTLD_LOCAL keeps the engine's symbols out of later lookups by other
    // libraries.
    handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) die(std::string("cannot load ") + path + ": " + dlerror());
    auto hash = symbol<wyr_content_hash_fn>(FORGE_BRIDGE_SYM_CONTENT_HASH);
    // Compared before any other export is used, because the function numbers and record layouts
    // compiled in here fit only an engine with the same hash.
    if (hash() != FORGE_BRIDGE_CONTENT_HASH) die("the engine library has another content hash");
    // Has to happen before the first dispatch, since replies reach the mailbox only through this
    // callback.
    symbol<forge_bridge_store_post_function_fn>(FORGE_BRIDGE_SYM_STORE_POST_FUNCTION)(&post_message);
    dispatch = symbol<wyr_dispatcher_fn>(FORGE_BRIDGE_SYM_DISPATCHER_PRIMARY);
    buffer_new = symbol<forge_bridge_buffer_new_fn>(FORGE_BRIDGE_SYM_BUFFER_NEW);
  }

  // Sends one request and returns without its result, which arrives in g_mailbox under the given
  // port. The caller must not hold the mailbox mutex: a reply posted from inside dispatch on this
  // thread would lock it a second time.
  void call(int32_t function, int64_t port, const std::vector<uint8_t>& args) {
    if (args.size() > static_cast<size_t>(INT32_MAX)) die("argument buffer too large");
    auto length = static_cast<int32_t>(args.size());
    uint8_t* buffer = buffer_new(length);
    // A null buffer is an error only when there are bytes to copy; requests without arguments,
    // such as the torrent listing, may get one.
    if (!buffer && length > 0) die("the engine could not allocate an argument buffer");
    if (length > 0) std::memcpy(buffer, args.data(), args.size());
    dispatch(function, port, buffer, length, length);
  }
};

// Returns an empty string for success and a readable problem otherwise, so callers test for
// emptiness. It decodes with its own decoder and leaves the message untouched for a second read.
std::string describe_reply(const std::vector<uint8_t>& message) {
  forge::wire::Decoder d(message);
  auto action = d.read_action();
  if (!action) return "malformed reply";
  if (*action == forge::wire::Action::ok) return {};
  std::string text = d.read_string();
  return (*action == forge::wire::Action::panic ? "engine panic: " : "engine error: ") + text;
}

// --- torrents -----------------------------------------------------------------------------

constexpr int64_t kTorrentInitPort = 10;
constexpr int64_t kTorrentAddPort = 11;
constexpr int64_t kTorrentEventsReplyPort = 12;
constexpr int64_t kTorrentEventsPort = 13;
// Each listing uses the next number, starting with 1001, so its reply can be told from those of
// earlier listings. The base lies well above the fixed ports.
constexpr int64_t kTorrentListPortBase = 1000;
// Completion is also looked for this often through the listing, so that the measured time
// does not include up to a second of the events ticker's period.
constexpr auto kTorrentPollPeriod = std::chrono::milliseconds(50);

struct TorrentFile {
  uint32_t index = 0;
  std::string path;
  uint64_t length = 0;
  uint64_t downloaded_bytes = 0;
  bool selected = false;
};

// The same record arrives singly on the event stream and as a list in the listing reply, so one
// reader serves both.
struct TorrentUpdate {
  std::string id, name, info_hash;
  int32_t state = 0;
  uint64_t total_bytes = 0, downloaded_bytes = 0, download_rate = 0, upload_rate = 0;
  uint32_t seeds = 0, peers = 0;
  double ratio = 0;
  uint64_t eta = 0;
  std::vector<TorrentFile> files;
  std::optional<std::string> error;
};

// As with progress records, the reads follow the layout in order, and the caller checks the
// decoder with finish() afterwards.
TorrentUpdate read_torrent_update(forge::wire::Decoder& d) {
  TorrentUpdate u;
  u.id = d.read_string();
  u.name = d.read_string();
  u.info_hash = d.read_string();
  u.state = d.read_i32();
  u.total_bytes = d.read_u64();
  u.downloaded_bytes = d.read_u64();
  u.download_rate = d.read_u64();
  u.upload_rate = d.read_u64();
  u.seeds = d.read_u32();
  u.peers = d.read_u32();
  u.ratio = d.read_f64();
  u.eta = d.read_u64();
  u.files = d.read_list<TorrentFile>(25, [](forge::wire::Decoder& dd) {
    TorrentFile f;
    f.index = dd.read_u32();
    f.path = dd.read_string();
    f.length = dd.read_u64();
    f.downloaded_bytes = dd.read_u64();
    f.selected = dd.read_bool();
    return f;
  });
  u.error = d.read_optional_string();
  return u;
}

std::string torrent_update_json(const TorrentUpdate& u) {
  // Indexed by the state number, so the order is fixed: 2 is seeding and 5 is completed, as
  // torrent_complete expects.
  static const char* const kStates[] = {"checking", "downloading", "seeding", "paused", "error", "completed"};
  Json json;
  json["id"] = u.id;
  json["name"] = u.name;
  json["info_hash"] = u.info_hash;
  // The range test keeps a negative or newer state number from indexing outside the table.
  json["state"] = u.state >= 0 && u.state < 6 ? kStates[u.state] : "unknown";
  json["total_bytes"] = u.total_bytes;
  json["downloaded_bytes"] = u.downloaded_bytes;
  json["download_rate"] = u.download_rate;
  json["upload_rate"] = u.upload_rate;
  json["seeds"] = u.seeds;
  json["peers"] = u.peers;
  json["ratio"] = u.ratio;
  json["eta"] = u.eta;
  json["files"] = Json::array();
  for (const auto& f : u.files) {
    json["files"].push_back({{"index", f.index},
                             {"path", f.path},
                             {"length", f.length},
                             {"downloaded_bytes", f.downloaded_bytes},
                             {"selected", f.selected}});
  }
  json["error"] = u.error ? Json(*u.error) : Json(nullptr);
  return json.dump();
}

// Without the test for a non-zero total, a record with 0 of 0 bytes would count as complete.
bool torrent_complete(const TorrentUpdate& u) {
  // seeding (2) or completed (5), with every wanted byte present
  return (u.state == 2 || u.state == 5) && u.total_bytes > 0 && u.downloaded_bytes == u.total_bytes;
}

// Waits for the next message on `port`, leaving other ports' messages queued.
std::vector<uint8_t> await_reply(int64_t port) {
  // There is no time limit: the call returns only when a message for the port exists. The queue is
  // searched before the first wait, so a reply that came in earlier is found at once.
  std::unique_lock lock(g_mailbox.mutex);
  while (true) {
    for (auto it = g_mailbox.messages.begin(); it != g_mailbox.messages.end(); ++it) {
      if (it->first == port) {
        // Moved out before the erase, which destroys the queue entry.
        auto message = std::move(it->second);
        g_mailbox.messages.erase(it);
        return message;
      }
    }
    // Wakes for a message on any port and also spuriously; the loop simply searches the queue
    // again.
    g_mailbox.arrived.wait(lock);
  }
}

std::string expect_text_reply(const std::vector<uint8_t>& message, const char* what) {
  std::string problem = describe_reply(message);
  if (!problem.empty()) die(std::string(what) + ": " + problem, 1);
  // describe_reply used its own decoder, so this one starts at the beginning and must step over
  // the action before the text.
  forge::wire::Decoder d(message);
  d.read_action();
  std::string text = d.read_string();
  if (!d.finish()) die(std::string(what) + ": malformed reply: " + d.error(), 1);
  return text;
}

int run_torrent(FILE* result_out, const Options& o) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::create_directories(o.save, ec);
  std::string session = o.session;
  bool own_session = false;
  if (session.empty()) {
    std::string pattern = (fs::temp_directory_path() / "forge-fetch-session-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs the string's writable buffer, and
    // pattern then holds the real folder name.
    if (!mkdtemp(pattern.data())) die("cannot make a session folder");
    session = pattern;
    own_session = true;
  }

  Bridge bridge(o.library);
  forge::wire::Encoder init;
  init.put_string(o.save);
  init.put_string(session);
  bridge.call(FORGE_BRIDGE_FN_TORRENT_SESSION_INIT, kTorrentInitPort, init.bytes());
  // The session must be confirmed before a torrent is added to it, so this call is waited for at
  // once.
  if (auto problem = describe_reply(await_reply(kTorrentInitPort)); !problem.empty()) {
    die("torrent_session_init: " + problem, 1);
  }

  forge::wire::Encoder events;
  // Subscribing before the add means that early updates are queued. The call's own reply is not
  // awaited here: it is handled in the loop below, together with the stream's items.
  events.put_string(std::to_string(kTorrentEventsPort));
  bridge.call(FORGE_BRIDGE_FN_TORRENT_EVENTS, kTorrentEventsReplyPort, events.bytes());

  forge::wire::Encoder add;
  int32_t function = FORGE_BRIDGE_FN_TORRENT_ADD_MAGNET;
  if (o.torrent.rfind("magnet:", 0) == 0) {
    add.put_string(o.torrent);
  } else {
    std::ifstream in(o.torrent, std::ios::binary);
    if (!in) die("cannot read " + o.torrent);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    add.put_byte_list(bytes);
    // A file is sent as its raw bytes and a magnet link as text, each to its own function. The
    // arguments after that are the same for both.
    function = FORGE_BRIDGE_FN_TORRENT_ADD_FILE;
  }
  add.put_u32_list({});
  add.put_string(o.save);
  add.put_bool(false);
  // Taken before the add, so the reported time includes whatever the engine does to accept the
  // torrent.
  const auto started = std::chrono::steady_clock::now();
  bridge.call(function, kTorrentAddPort, add.bytes());
  const std::string id = expect_text_reply(await_reply(kTorrentAddPort), "torrent add");
  std::cerr << "forge-fetch: torrent " << id << std::endl;

  std::optional<TorrentUpdate> last;
  int64_t list_port = kTorrentListPortBase;
  auto next_poll = std::chrono::steady_clock::now();
  bool listing = false;
  std::unique_lock lock(g_mailbox.mutex);
  while (!last || !torrent_complete(*last)) {
    // Only one listing is under way at a time. The first goes out immediately because next_poll
    // starts at the current time.
    if (!listing && std::chrono::steady_clock::now() >= next_poll) {
      // The lock is released around the call because post_message needs it to deliver.
      lock.unlock();
      bridge.call(FORGE_BRIDGE_FN_TORRENT_LIST_SNAPSHOT, ++list_port, {});
      lock.lock();
      listing = true;
    }
    // While a listing is on its way, only a message ends the wait.
    const auto until = listing ? std::chrono::steady_clock::now() + std::chrono::seconds(1) : next_poll;
    if (!g_mailbox.arrived.wait_until(lock, until, [] { return !g_mailbox.messages.empty(); })) {
      continue;
    }
    auto [port, message] = std::move(g_mailbox.messages.front());
    g_mailbox.messages.pop_front();
    // Decoding happens without the lock, so the engine can keep posting meanwhile.
    lock.unlock();
    forge::wire::Decoder d(message);
    auto action = d.read_action();
    if (port == kTorrentEventsPort && action == forge::wire::Action::ok) {
      TorrentUpdate u = read_torrent_update(d);
      if (!d.finish()) die("malformed torrent update: " + d.error());
      // A session may report other torrents as well, and their updates are dropped.
      if (u.id == id) last = std::move(u);
    } else if (port == list_port && action == forge::wire::Action::ok) {
      auto all =
          d.read_list<TorrentUpdate>(85, [](forge::wire::Decoder& dd) { return read_torrent_update(dd); });
      if (!d.finish()) die("malformed torrent listing: " + d.error());
      for (auto& u : all) {
        if (u.id == id) last = std::move(u);
      }
      listing = false;
      // Counted from the reply and not from the request, so a slow listing never causes requests
      // to pile up.
      next_poll = std::chrono::steady_clock::now() + kTorrentPollPeriod;
    } else if (port == kTorrentEventsReplyPort || port == kTorrentEventsPort) {
      // Successful stream items were taken by the first branch, so what matters here is a refused
      // subscription or an error on the stream. A plain success reply gives an empty problem and
      // is passed over.
      if (auto problem = describe_reply(message); !problem.empty()) die("events: " + problem, 1);
    }
    if (last && last->error) die("torrent error: " + *last->error, 1);
    lock.lock();
  }
  lock.unlock();
  auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  std::cerr << "forge-fetch: transfer_ms=" << elapsed.count() << std::endl;
  std::fprintf(result_out, "%s\n", torrent_update_json(*last).c_str());
  // Needed because _Exit does not flush stdio buffers; the result line could otherwise be lost
  // when output goes to a pipe or file.
  std::fflush(result_out);
  // Only the temporary folder made above is deleted. A folder given with --session is kept.
  if (own_session) fs::remove_all(session, ec);
  std::_Exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  Options o = parse_options(argc, argv);

  // The engine writes its log lines to standard output; keep that free for the result line.
  int result_fd = dup(STDOUT_FILENO);
  // The duplicate must be made first: once descriptor 1 points at standard error, the original
  // output can be reached only through result_fd.
  if (result_fd < 0 || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) die("cannot redirect stdout");
  FILE* result_out = fdopen(result_fd, "w");
  if (!o.torrent.empty()) return run_torrent(result_out, o);

  curl_global_init(CURL_GLOBAL_DEFAULT);
  HeadInfo head;
  if (o.total) {
    head.total = *o.total;
    head.supports_resume = true;
  } else {
    head = probe(o);
  }

  unsigned connections = o.smart_auto && !o.connections_given
                             ? automatic_connections(head.total, head.supports_resume)
                             : o.connections;
  // A given part list wins over any plan; the connection count then reaches the engine only as the
  // preference in headers_json.
  std::vector<Part> parts = o.parts ? *o.parts : plan_parts(head.total, head.supports_resume, connections);
  // The pause request below has to name the task by this same id.
  const std::string id = "forge-fetch-" + std::to_string(getpid());

  forge::wire::Encoder task;
  task.put_string(id);
  task.put_string(o.url);
  task.put_string(o.destination);
  task.put_string(o.destination + ".kestrin.part");
  task.put_u64(head.total);
  task.put_bool(head.supports_resume);
  // The callback writes each part into the same encoder, right after the list's own prefix.
  task.put_list(parts, [&](const Part& p) { put_part(task, p); });
  task.put_u64(o.speed_limit);
  task.put_string(headers_json(o));
  task.put_string(std::to_string(kProgressPort));
  // Checked once, after all the puts, and before the engine is loaded.
  if (!task.ok()) die("task too large to encode");

  Bridge bridge(o.library);
  const auto started = std::chrono::steady_clock::now();
  bridge.call(FORGE_BRIDGE_FN_START_DOWNLOAD, kStartReplyPort, task.bytes());

  std::optional<Progress> last;
  bool stream_ended = false;
  bool start_replied = false;
  bool pause_sent = false;
  std::string failure;
  std::unique_lock lock(g_mailbox.mutex);
  // The start reply and the end of the stream may come in either order, so both are waited for.
  while (!(stream_ended && start_replied)) {
    if (o.pause_after_ms && !pause_sent) {
      auto due = started + std::chrono::milliseconds(*o.pause_after_ms);
      // Comes back false only when the pause is due and the queue is empty; queued messages are
      // handled first even past that time. With 2500, the wait ends 2.5 s after the start call.
      // Once the pause is sent, the untimed wait below takes over.
      if (!g_mailbox.arrived.wait_until(lock, due, [] { return !g_mailbox.messages.empty(); })) {
        lock.unlock();
        forge::wire::Encoder args;
        args.put_string(id);
        bridge.call(FORGE_BRIDGE_FN_PAUSE_DOWNLOAD, kPauseReplyPort, args.bytes());
        pause_sent = true;
        lock.lock();
        continue;
      }
    } else {
      g_mailbox.arrived.wait(lock, [] { return !g_mailbox.messages.empty(); });
    }
    auto [port, message] = std::move(g_mailbox.messages.front());
    g_mailbox.messages.pop_front();
    lock.unlock();
    if (port == kProgressPort) {
      forge::wire::Decoder d(message);
      auto action = d.read_action();
      if (action == forge::wire::Action::end_of_stream) {
        stream_ended = true;
      } else if (action == forge::wire::Action::ok) {
        Progress p = read_progress(d);
        if (!d.finish()) die("malformed progress item: " + d.error());
        // Each item replaces the one before, so what remains at the end of the stream is the
        // terminal record.
        last = std::move(p);
      } else {
        die("unexpected message on the progress stream: " + describe_reply(message));
      }
    } else if (port == kStartReplyPort) {
      start_replied = true;
      std::string problem = describe_reply(message);
      if (!problem.empty()) {
        failure = problem;
        stream_ended = true;  // a refused call never opens the stream
      }
    } else if (port == kPauseReplyPort) {
      std::string problem = describe_reply(message);
      // A refused pause is only reported, and the download carries on to its own end.
      if (!problem.empty()) std::cerr << "forge-fetch: pause: " << problem << "\n";
    }
    lock.lock();
  }
  lock.unlock();

  if (!failure.empty()) die(failure, 1);
  // Any other status counts as terminal, including paused and failed ones. Their record is printed
  // too, but the exit code is then 1.
  if (!last || last->status == "downloading") {
    die("the progress stream ended without a terminal record", 1);
  }
  // From the start call to the end of the stream: the transfer without process start and probe.
  auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  std::cerr << "forge-fetch: transfer_ms=" << elapsed.count() << std::endl;
  std::fprintf(result_out, "%s\n", progress_json(*last).c_str());
  std::fflush(result_out);
  // Leave at once: the engine's runtime threads are not joined at exit.
  std::_Exit(last->status == "completed" ? 0 : 1);
}
