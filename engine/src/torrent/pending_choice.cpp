/*
 * Stores a file choice inside a bencoded resume entry and reads it back. Writing adds up to two
 * lists to the entry that libtorrent builds from the parameters, then encodes the whole. Reading
 * checks the two lists separately, so a malformed one does not discard the other. Bytes that
 * cannot be decoded give an empty choice, not an error.
 */
#include "torrent/pending_choice.h"

#include <libtorrent/bdecode.hpp>
#include <libtorrent/bencode.hpp>
#include <libtorrent/entry.hpp>
#include <libtorrent/write_resume_data.hpp>

#include <iterator>
#include <limits>

#include "torrent/torrent_imp.h"

namespace torrent::imp {

namespace {

lt::entry index_list(const std::vector<uint32_t>& indexes) {
  lt::entry::list_type list;
  for (uint32_t index : indexes) list.emplace_back(static_cast<lt::entry::integer_type>(index));
  return list;
}

// A list of file positions under `key`; nothing when the key is absent or its value is not
// such a list (one bad item spoils the list: a part of a choice is not the user's choice).
std::optional<std::vector<uint32_t>> read_index_list(const lt::bdecode_node& root, const char* key,
                                                     const std::string& source) {
  const lt::bdecode_node node = root.dict_find(key);
  // An absent key is an ordinary case, so it gives no warning.
  if (!node) return std::nullopt;
  const auto ignored = [&]() -> std::optional<std::vector<uint32_t>> {
    diagnostic(DiagnosticLevel::warning,
               "Torrent file choice ignored in " + source + ": " + key + " is not a list of file positions");
    return std::nullopt;
  };
  if (node.type() != lt::bdecode_node::list_t) return ignored();
  std::vector<uint32_t> indexes;
  indexes.reserve(static_cast<size_t>(node.list_size()));
  for (int i = 0; i < node.list_size(); ++i) {
    const lt::bdecode_node item = node.list_at(i);
    if (item.type() != lt::bdecode_node::int_t) return ignored();
    const int64_t value = item.int_value();
    // The largest position accepted is 4294967295; 4294967296 or -1 would change value in the cast
    // below, so either one rejects the list.
    if (value < 0 || value > std::numeric_limits<uint32_t>::max()) return ignored();
    indexes.push_back(static_cast<uint32_t>(value));
  }
  return indexes;
}

}  // namespace

std::vector<char> pending_state_buf(const lt::add_torrent_params& params, const PendingChoice& choice) {
  lt::entry state = lt::write_resume_data(params);
  // An empty filter means every file and reads back as empty from an absent key, so nothing is
  // written.
  if (!choice.only_files.empty()) state[kOnlyFilesKey] = index_list(choice.only_files);
  // Written even when the list is empty: a choice of no files differs from no choice, and
  // limits_files() must still be true after reading it back.
  if (choice.chosen_files) state[kChosenFilesKey] = index_list(*choice.chosen_files);
  std::vector<char> buf;
  lt::bencode(std::back_inserter(buf), state);
  return buf;
}

PendingChoice read_pending_choice(const std::vector<char>& buf, const std::string& source) {
  lt::error_code ec;
  // The nodes refer to the bytes in buf, which must stay unchanged while they are in use. The
  // returned choice holds its own copies.
  const lt::bdecode_node root =
      lt::bdecode(lt::span<const char>(buf.data(), static_cast<std::ptrdiff_t>(buf.size())), ec);
  if (ec || root.type() != lt::bdecode_node::dict_t) return {};
  PendingChoice choice;
  choice.only_files = read_index_list(root, kOnlyFilesKey, source).value_or(std::vector<uint32_t>{});
  choice.chosen_files = read_index_list(root, kChosenFilesKey, source);
  return choice;
}

}  // namespace torrent::imp
