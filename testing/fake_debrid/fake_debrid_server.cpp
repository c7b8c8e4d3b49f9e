/*
 * Answers debrid API requests from a local test server, using recorded replies unless a test has
 * scripted others. Construction registers a handler per recorded path, and the handler looks up
 * its answer when a request arrives, so a test can change a reply while the server runs. Scripts
 * and their positions are shared between the test and the handlers, and a mutex guards them. A
 * chosen answer then becomes a Resource, with the server's own address filled in and, if asked
 * for, a dropped connection.
 */
#include "fake_debrid_server.h"

#include <utility>

namespace kestrin::testing {

namespace {

// Replies as the services give them, trimmed to the fields this app reads plus a few it ignores.
const std::vector<std::pair<std::string, std::string>>& recorded_replies() {
  // Keyed by request path and built once, on first use. {base} stands for the server's address,
  // filled in when a reply is sent, so that download links lead back here. Some values are awkward
  // on purpose of the parser's sake: host names in mixed case, a size given as the text "10", and
  // a domains field that is not a list.
  static const std::vector<std::pair<std::string, std::string>> replies{
      // Real-Debrid
      {"/rest/1.0/user",
       R"({"id":4711,"username":"rd-user","email":"rd@example.com","points":1200,"locale":"en",)"
       R"("type":"premium","premium":2592000,"expiration":"2027-03-01T12:00:00.000Z"})"},
      {"/rest/1.0/hosts", R"({"rapidgator.net":{"id":"rg","name":"Rapidgator","image":"x.png"},)"
                          R"("Uptobox.com":{"id":"ut","name":"Uptobox","image":"y.png"}})"},
      {"/rest/1.0/unrestrict/link",
       R"({"id":"U7","filename":"movie.mkv","mimeType":"video/x-matroska","filesize":262144,)"
       R"("link":"https://rapidgator.net/file/abc","host":"rapidgator.net","chunks":16,)"
       R"("download":"{base}/files/movie.mkv","streamable":1})"},
      {"/rest/1.0/torrents/addMagnet",
       R"({"id":"RDT1","uri":"https://api.real-debrid.com/rest/1.0/torrents/info/RDT1"})"},
      {"/rest/1.0/torrents/info/RDT1",
       R"({"id":"RDT1","filename":"Ubuntu ISO","hash":"abc","bytes":1010,"host":"real-debrid.com",)"
       R"("split":2000,"progress":0,"status":"waiting_files_selection","added":"2026-12-01T10:00:00.000Z",)"
       R"("files":[{"id":1,"path":"/Ubuntu/ubuntu.iso","bytes":1000,"selected":0},)"
       R"({"id":2,"path":"/Ubuntu/readme.txt","bytes":10,"selected":0}],"links":[]})"},
      // AllDebrid
      {"/v4/user",
       R"({"status":"success","data":{"user":{"username":"ad-user","email":"ad@example.com","isPremium":true,)"
       R"("premiumUntil":1700000000,"lang":"en","fidelityPoints":42}}})"},
      {"/v4/hosts",
       R"({"status":"success","data":{"hosts":{"rapidgator":{"name":"rapidgator","type":"premium",)"
       R"("domains":["rapidgator.net","rg.to"]},"uptobox":{"name":"uptobox","domains":["Uptobox.com"]},)"
       R"("broken":{"name":"broken","domains":"not-a-list"}}}})"},
      {"/v4/link/unlock",
       R"({"status":"success","data":{"link":"{base}/files/movie.mkv","host":"rapidgator",)"
       R"("filename":"movie.mkv","streaming":[],"paws":false,"filesize":262144,"id":"ad7"}})"},
      {"/v4/magnet/upload",
       R"({"status":"success","data":{"magnets":[{"magnet":"magnet:?xt=urn:btih:abc","hash":"abc",)"
       R"("name":"Ubuntu ISO","size":1010,"ready":false,"id":9001}]}})"},
      {"/v4/magnet/status",
       R"({"status":"success","data":{"magnets":{"id":9001,"filename":"Ubuntu ISO","size":1010,)"
       R"("status":"Ready","statusCode":4,"downloaded":1010,"uploaded":0,"seeders":0,)"
       R"("links":[{"link":"https://uptobox.com/f/1","filename":"ubuntu.iso","size":1000},)"
       R"({"link":"https://uptobox.com/f/2","filename":"readme.txt","size":10}]}}})"},
      // Premiumize
      {"/api/account/info",
       R"({"status":"success","customer_id":"1234567","premium_until":1800000000,"limit_used":0.125,)"
       R"("space_used":0})"},
      {"/api/services/list",
       R"({"status":"success","directdl":["rapidgator.net","Uptobox.com"],"cache":["rapidgator.net"],)"
       R"("aliases":{}})"},
      {"/api/transfer/directdl",
       R"({"status":"success","location":"{base}/files/movie.mkv","filename":"movie.mkv","filesize":262144,)"
       R"("content":[{"path":"Ubuntu/ubuntu.iso","size":1000,"link":"{base}/files/ubuntu.iso"},)"
       R"({"path":"Ubuntu/readme.txt","size":"10","link":"{base}/files/readme.txt"}]})"},
      {"/api/transfer/create", R"({"status":"success","id":"PMT1","name":"Ubuntu ISO","type":"torrent"})"},
      {"/api/transfer/list",
       R"({"status":"success","transfers":[{"id":"OTHER","name":"Other","status":"running","progress":0.2},)"
       R"({"id":"PMT1","name":"Ubuntu ISO","status":"finished","progress":1,"message":null}]})"},
      // TorBox
      {"/v1/api/user/me",
       R"({"success":true,"error":null,"detail":"User found.","data":{"id":3,"email":"tb@example.com",)"
       R"("plan":2,"premium_expires_at":"2027-01-31T00:00:00Z","total_downloaded":1234567890}})"},
      {"/v1/api/webdl/hosters",
       R"({"success":true,"error":null,"detail":"Hosters.","data":[{"name":"Rapidgator",)"
       R"("domains":["rapidgator.net"],"status":true},{"name":"Odd","domais":["Odd.example"]},)"
       R"({"name":"Twice","domains":["twice.example"],"domaisn":["twice.example"]}]})"},
      {"/v1/api/webdl/createwebdownload",
       R"({"success":true,"error":null,"detail":"Created.","data":{"webdownload_id":77,"hash":"h77"}})"},
      {"/v1/api/webdl/mylist",
       R"({"success":true,"error":null,"detail":"Found.","data":{"id":77,"name":"movie.mkv",)"
       R"("download_finished":true,"download_present":true,)"
       R"("files":[{"id":5,"name":"movie.mkv","size":262144,"mimetype":"video/x-matroska"}]}})"},
      {"/v1/api/webdl/requestdl",
       R"({"success":true,"error":null,"detail":"Link.","data":"{base}/files/movie.mkv"})"},
      {"/v1/api/torrents/createtorrent",
       R"({"success":true,"error":null,"detail":"Added.","data":{"torrent_id":555,"hash":"h","auth_id":"a"}})"},
      {"/v1/api/torrents/mylist",
       R"({"success":true,"error":null,"detail":"Found.","data":{"id":555,"name":"Ubuntu ISO",)"
       R"("download_state":"downloading","download_finished":false,"download_present":false,"progress":0.5,)"
       R"("files":[{"id":0,"name":"Ubuntu/ubuntu.iso","size":1000},{"id":1,"name":"Ubuntu/readme.txt","size":10}]}})"},
      {"/v1/api/torrents/requestdl",
       R"({"success":true,"error":null,"detail":"Link.","data":"{base}/files/ubuntu.iso"})"},
  };
  return replies;
}

// Replaces each marker, going on behind the text just inserted, so a base that itself held the
// marker could not loop for ever. With base "B", "{base}/files/movie.mkv" becomes
// "B/files/movie.mkv" and the next search starts at index 1.
std::string with_base(std::string body, const std::string& base) {
  const std::string marker = "{base}";
  for (auto at = body.find(marker); at != std::string::npos; at = body.find(marker, at + base.size()))
    body.replace(at, marker.size(), base);
  return body;
}

}  // namespace

FakeAnswer FakeAnswer::json(std::string body, int status) {
  FakeAnswer a;
  a.status = status;
  a.body = std::move(body);
  return a;
}

// The body is there to be lost: answer_for turns drop into a fault that closes at body byte 0, and
// with an empty body there would be nothing to cut short.
FakeAnswer FakeAnswer::dropped() {
  FakeAnswer a;
  a.drop = true;
  a.body = R"({"status":"success","data":{}})";
  return a;
}

// The location may hold {base} as well, since answer_for expands it like the body; this allows a
// redirect to another path on this server.
FakeAnswer FakeAnswer::redirect(std::string location, int status) {
  FakeAnswer a;
  a.status = status;
  a.location = std::move(location);
  a.content_type = "text/plain";
  a.body = "moved";
  return a;
}

// Fills _recorded once; afterwards the code here only reads it. The recorded replies state 1000
// and 10 bytes for ubuntu.iso and readme.txt, so those sizes and the ones registered below have to
// be changed together.
FakeDebridServer::FakeDebridServer() {
  for (const auto& [path, body] : recorded_replies()) {
    _recorded[path] = FakeAnswer::json(body);
    install(path);
  }
  _server.add_generated("/files/movie.mkv", kMovieSize, 7);
  _server.add_generated("/files/ubuntu.iso", 1000, 8);
  _server.add_generated("/files/readme.txt", 10, 9);
}

// Stops the server before the members go, because its handlers hold this object's pointer and use
// the mutex and both maps.
FakeDebridServer::~FakeDebridServer() { _server.stop(); }

std::string FakeDebridServer::base_url() const { return _server.base_url(); }

// The handler keeps its own copy of the path but no answer. What it sends is looked up per
// request, so set and reset take effect without a new handler.
void FakeDebridServer::install(const std::string& path) {
  _server.add_handler(path, [this, path](const RecordedRequest&) { return answer_for(path); });
}

// A sequence of one. As the last answer of a sequence repeats, this one is served until the path
// is set again or reset.
void FakeDebridServer::set(const std::string& path, FakeAnswer answer) {
  set_sequence(path, {std::move(answer)});
}

// Replaces an earlier script for the path and starts at its first answer. The script is stored
// before the handler is installed, so the first request to a new path finds it instead of getting
// the 404.
void FakeDebridServer::set_sequence(const std::string& path, std::vector<FakeAnswer> answers) {
  {
    std::lock_guard lock(_mutex);
    _scripts[path] = Script{std::move(answers), 0};
  }
  // Called with the lock released, so the mutex, which the handlers take themselves, is not held
  // during a call into the server.
  install(path);
}

// The handler stays installed: a recorded path goes back to its recorded reply, and a path that
// only a script knew now gives 404.
void FakeDebridServer::reset(const std::string& path) {
  std::lock_guard lock(_mutex);
  _scripts.erase(path);
}

// Picks a script first, then the recorded reply, then a 404. An empty sequence counts as no
// script. The answer is copied out under the lock, and the reply is built after it is released.
Resource FakeDebridServer::answer_for(const std::string& path) {
  FakeAnswer answer;
  {
    std::lock_guard lock(_mutex);
    if (auto it = _scripts.find(path); it != _scripts.end() && !it->second.answers.empty()) {
      Script& s = it->second;
      // With two answers, requests get index 0, 1, 1 and so on, while next goes from 0 to 2 and
      // stays there. The size is at least 1 here, so taking 1 off cannot wrap around.
      answer = s.answers[std::min(s.next, s.answers.size() - 1)];
      if (s.next < s.answers.size()) ++s.next;
    } else if (auto rec = _recorded.find(path); rec != _recorded.end()) {
      answer = rec->second;
    } else {
      answer = FakeAnswer::json(R"({"error":"not found"})", 404);
    }
  }
  Resource r;
  r.status = answer.status;
  // The address is put in per request and not in the constructor, so it is the one the server has
  // at that moment.
  r.content = Content::bytes(with_base(answer.body, _server.base_url()));
  r.content_type = answer.content_type;
  r.ranges = false;
  r.delay_before_headers = answer.delay_before_headers;
  if (answer.location) r.headers.emplace_back("Location", with_base(*answer.location, _server.base_url()));
  if (answer.drop) {
    Fault f;
    f.first_requests = 0;
    // The limit counts body bytes, so at 0 the connection closes before the first of them is sent.
    f.close_after_body_bytes = 0;
    r.faults.push_back(f);
  }
  return r;
}

}  // namespace kestrin::testing
