#include "foundation/threads/cancel_token.h"

namespace vell {

CancelToken::CancelToken(std::stop_token stop) {
  // A token whose source is gone (or that never had one) can never ask to
  // stop: keep the cheap empty form.
  if (!stop.stop_possible()) return;
  check_ = [stop = std::move(stop)] { return stop.stop_requested(); };
}

}  // namespace vell
