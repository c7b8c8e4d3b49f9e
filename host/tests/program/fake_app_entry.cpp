// Stands in for the app library: its entry answers 42 when the host handed it a window and the
// channels, so a test sees both which library the host opened and what it passed.
#include "host_entry.h"

extern "C" int kestrin_app_start(const KestrinHostContext* context) {
  const bool complete = context != nullptr && context->structSize >= sizeof(KestrinHostContext) &&
                        context->window != nullptr && context->messenger != nullptr && context->argc >= 1;
  return complete ? 42 : 43;
}
