/*
 * Runs a query against the enabled sources side by side and publishes the outcome as state. The
 * run method first sets a loading state, then starts each source together with a timer and waits
 * until every one has answered, failed or run out of time; after that it merges the hits and sets
 * the final state. What a search gathers sits in a shared SearchRun, which the completion handlers
 * keep alive even after the search has ended. Filtering and sorting for display work on copies and
 * leave the stored results as they are.
 */
#include "torrent/search/torrent_search_controller.h"

#include "torrent/search/bounded_client.h"

#include <QFutureWatcher>
#include <QRegularExpression>

#include <algorithm>
#include <map>

namespace kestrin::torrent {

TorrentSearchState TorrentSearchState::copyWith(const Changes& changes) const {
  TorrentSearchState next = *this;
  if (changes.category) next.category = *changes.category;
  if (changes.sortMode) next.sortMode = *changes.sortMode;
  return next;
}

SeriesEpisode parseSeriesEpisode(const QString& title) {
  // The match includes the character before the "s", so the series title ends ahead of it:
  // "Some.Show.S02E05.720p" gives "some show", season 2, episode 5. That leading boundary also
  // stops an "s" at the end of a word from starting a match.
  static const QRegularExpression kSeasonEpisode(QStringLiteral("(?:^|[^a-z0-9])s(\\d{1,2})\\s*e(\\d{1,3})"),
                                                 QRegularExpression::CaseInsensitiveOption);
  // Boundaries on both sides and the digit limits keep a resolution such as 1920x1080 from being
  // read as an episode.
  static const QRegularExpression kAltSeasonEpisode(
      QStringLiteral("(?:^|[^a-z0-9])(\\d{1,2})x(\\d{1,3})(?:[^a-z0-9]|$)"),
      QRegularExpression::CaseInsensitiveOption);
  static const QRegularExpression kWordSeasonEpisode(
      QStringLiteral("season\\s*(\\d{1,2}).*?episode\\s*(\\d{1,3})"),
      QRegularExpression::CaseInsensitiveOption);
  static const QRegularExpression kNonWord(QStringLiteral("[^a-z0-9]+"));
  // Pattern order outranks position in the title: "1x02 S03E04" gives season 3, episode 4.
  for (const QRegularExpression* re : {&kSeasonEpisode, &kAltSeasonEpisode, &kWordSeasonEpisode}) {
    const auto match = re->match(title);
    if (!match.hasMatch()) continue;
    QString series = title.left(match.capturedStart(0)).toLower();
    series.replace(kNonWord, QStringLiteral(" "));
    return SeriesEpisode{.seriesTitle = series.trimmed(),
                         .season = match.captured(1).toInt(),
                         .episode = match.captured(2).toInt()};
  }
  return {};
}

std::vector<TorrentSearchResult> filterAndSortSearchResults(const std::vector<TorrentSearchResult>& results,
                                                            std::optional<TorrentSearchCategory> category,
                                                            TorrentSearchSortMode sortMode) {
  std::vector<TorrentSearchResult> out;
  for (const auto& r : results) {
    if (!category || r.category == *category) out.push_back(r);
  }
  // The stable sort keeps hits with equal seeders in the order they came in.
  if (sortMode == TorrentSearchSortMode::seeds) {
    std::stable_sort(out.begin(), out.end(),
                     [](const auto& a, const auto& b) { return a.seeders > b.seeders; });
    return out;
  }
  struct Keyed {
    SeriesEpisode episode;
    TorrentSearchResult result;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(out.size());
  // Each title is parsed once here instead of in every comparison. Braces evaluate left to right,
  // so the title is read before r is moved from.
  for (auto& r : out) keyed.push_back(Keyed{parseSeriesEpisode(r.title), std::move(r)});
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    const bool ae = a.episode.episode.has_value();
    const bool be = b.episode.episode.has_value();
    // Hits with a recognised episode come first, ordered by series, season and episode; the rest
    // follow by seeders. Both sides have an episode by the time the last line dereferences them.
    if (ae != be) return ae;
    if (!ae) return a.result.seeders > b.result.seeders;
    const int titles = a.episode.seriesTitle.compare(b.episode.seriesTitle);
    if (titles != 0) return titles < 0;
    const int sa = a.episode.season.value_or(0);
    const int sb = b.episode.season.value_or(0);
    if (sa != sb) return sa < sb;
    return *a.episode.episode < *b.episode.episode;
  });
  out.clear();
  for (auto& k : keyed) out.push_back(std::move(k.result));
  return out;
}

std::vector<TorrentSearchResult> mergeSearchResults(const std::vector<TorrentSearchResult>& hits) {
  std::vector<TorrentSearchResult> merged;
  std::map<QString, size_t> positionByHash;
  for (const auto& hit : hits) {
    // Letter case does not separate two hits, but the hex and base32 forms of one hash have
    // different keys and stay two results.
    const QString key = hit.infoHash.toLower();
    auto it = positionByHash.find(key);
    if (it == positionByHash.end()) {
      positionByHash.emplace(key, merged.size());
      merged.push_back(hit);
    } else if (hit.seeders > merged[it->second].seeders) {
      // The whole hit is replaced, so title, magnet and source name come from the same index as
      // the higher seeder count.
      merged[it->second] = hit;
    }
  }
  std::stable_sort(merged.begin(), merged.end(),
                   [](const auto& a, const auto& b) { return a.seeders > b.seeders; });
  return merged;
}

// The context object is the parent of the watchers that run creates, so they are destroyed along
// with it.
TorrentSearchController::TorrentSearchController(TorrentSearchSources sources,
                                                 HttpClientFactory httpClientFactory,
                                                 EnabledSourceIds enabledSourceIds, Clock& clock)
    : StateNotifier<TorrentSearchState>({}),
      _sources(std::move(sources)),
      _httpClientFactory(std::move(httpClientFactory)),
      _enabledSourceIds(std::move(enabledSourceIds)),
      _clock(clock),
      _context(std::make_unique<QObject>()) {}

TorrentSearchController::~TorrentSearchController() = default;

void TorrentSearchController::setCategory(std::optional<TorrentSearchCategory> category) {
  // The outer optional is set even when category is nullopt, so passing nullopt clears the filter
  // instead of leaving it unchanged.
  setState(state().copyWith({.category = category}));
}

void TorrentSearchController::setSortMode(TorrentSearchSortMode mode) {
  setState(state().copyWith({.sortMode = mode}));
}

QFuture<void> TorrentSearchController::search(const QString& query) { return run(query); }

namespace {

// What one search gathers while its sources run.
struct SearchRun {
  struct Source {
    std::shared_ptr<const TorrentSearchSource> source;
    std::unique_ptr<BoundedClient> client;
    TimerHandle bound;
    bool settled = false;
  };
  std::vector<Source> sources;
  std::vector<TorrentSearchResult> hits;  // in order of completion
  std::vector<std::pair<QString, SearchErrorKind>> errors;
  size_t remaining = 0;
  AsyncEvent allSettled;

  // Has to run exactly once per source, which is why both callers check settled first; a second
  // call would count the source twice. With three sources, remaining goes from 3 to 0 and the last
  // call releases the waiting run.
  void settle(size_t index) {
    auto& s = sources[index];
    s.settled = true;
    s.bound.cancel();
    if (--remaining == 0) allSettled.set();
  }
};

}  // namespace

// The query is taken by value because the coroutine suspends and may outlive the caller's string.
Async<void> TorrentSearchController::run(QString rawQuery) {
  const QString query = rawQuery.trimmed();
  if (query.isEmpty()) {
    setState(TorrentSearchState{});
    co_return;
  }
  const auto category = state().category;
  const auto sortMode = state().sortMode;
  setState(TorrentSearchState{.loading = true, .query = query, .category = category, .sortMode = sortMode});

  // Without a provider no source counts as enabled, and the search ends with an empty result.
  const QSet<QString> enabled = _enabledSourceIds ? _enabledSourceIds() : QSet<QString>{};
  std::unique_ptr<HttpClient> client = _httpClientFactory();
  QObject* context = _context.get();
  auto run = std::make_shared<SearchRun>();
  for (const auto& source : _sources) {
    if (!enabled.contains(source->id())) continue;
    run->sources.push_back(
        SearchRun::Source{.source = source, .client = std::make_unique<BoundedClient>(*client, context)});
  }
  // All entries are in place before the first source starts, and the vector does not grow
  // afterwards, so the references taken below stay valid.
  run->remaining = run->sources.size();
  // With no source nothing would ever call settle, and the wait below would not end.
  if (run->remaining == 0) run->allSettled.set();

  std::weak_ptr<SearchRun> weak = run;
  for (size_t i = 0; i < run->sources.size(); ++i) {
    auto& entry = run->sources[i];
    const QString id = entry.source->id();
    auto future = entry.source->search(query, *entry.client, context);
    // The timer refers to the run weakly, so a pending bound does not keep it alive. One bound
    // covers everything a source does, including all the mirrors it tries.
    entry.bound = _clock.callAfter(kSearchSourceTimeout, [weak, i, id] {
      auto r = weak.lock();
      if (!r || r->sources[i].settled) return;
      const QString message =
          QStringLiteral("Search timed out after %1 s (timeout)").arg(kSearchSourceTimeout.count());
      // The error is stored before settle, since the last settle lets run go on to read hits and
      // errors.
      r->errors.emplace_back(id,
                             classifySearchError(std::make_exception_ptr(SearchError::timedOut(message))));
      // Stops the source's requests; its late failure is then ignored.
      r->sources[i].client->abort(message);
      r->settle(i);
    });
    auto* watcher = new QFutureWatcher<std::vector<TorrentSearchResult>>(context);
    // Holds the run, and with it the source's client view, until the source itself is done: a
    // source past its bound may still try a next mirror, which its aborted view refuses.
    QObject::connect(watcher, &QFutureWatcherBase::finished, watcher, [run, i, id, watcher] {
      watcher->deleteLater();
      auto r = run;
      // The bound has already reported this source as timed out, so a late answer is dropped.
      if (r->sources[i].settled) return;
      auto f = watcher->future();
      try {
        // Returns at once, as the future has finished, but rethrows an exception the source ended
        // with.
        f.waitForFinished();
        // A cancelled future has no result to fetch. The error carries no kind and its words match
        // no group, so it is reported as unknown.
        if (f.resultCount() == 0) throw SearchError(QStringLiteral("The search was cancelled"), std::nullopt);
        const auto hits = f.result();
        r->hits.insert(r->hits.end(), hits.begin(), hits.end());
      } catch (...) {
        r->errors.emplace_back(id, classifySearchError(std::current_exception()));
      }
      r->settle(i);
    });
    // Set only after the handler is connected, so that a future which has already finished is not
    // missed.
    watcher->setFuture(future);
  }

  co_await waitFor(context, run->allSettled);
  // Views outlive this client; aborted, they never reach it again.
  for (auto& entry : run->sources) entry.client->abort(QStringLiteral("The search has ended"));
  client->close();
  if (_disposed) co_return;
  setState(TorrentSearchState{.loading = false,
                              .query = query,
                              .results = mergeSearchResults(run->hits),
                              .errors = run->errors,
                              .category = category,
                              .sortMode = sortMode});
}

}  // namespace kestrin::torrent
