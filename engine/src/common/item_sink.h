#pragma once

namespace forge {

// Where a stream's items go. The bridge implements it over an app-side port; the stream ends
// when the last shared owner of the sink lets it go. `add` reports false when the item could
// not be delivered (no post function, or the app closed the port).
template <class T>
class ItemSink {
 public:
  virtual ~ItemSink() = default;
  virtual bool add(const T& item) = 0;
};

}  // namespace forge
