// The one way long work learns that it should stop. Work asks its token at
// stage, tile, band and wait-slice boundaries (never per pixel) and, when it
// says stop, frees what it holds and returns its cancelled outcome.
//
// A token is made from whatever the caller stops work with: nothing (a
// token that never asks to stop), the stop state of a std::stop_source or
// std::jthread, or a check of the caller's own (an atomic flag, a project
// epoch that moved on). The check is asked on the working thread, so it must
// be safe to call from any thread; if it throws, the exception goes through
// `Cancelled` to the work, which lets it propagate after cleaning up.
#pragma once

#include <cstddef>
#include <functional>
#include <stop_token>
#include <type_traits>
#include <utility>

namespace vell {

class CancelToken {
 public:
  // The conversions are implicit, so a call site passes its stop token,
  // its lambda or nothing where a token is asked for.

  // Never asks to stop.
  CancelToken() noexcept = default;
  CancelToken(std::nullptr_t) noexcept {}

  // Asks to stop once the source behind `stop` has been asked to. The one
  // bridge between std::stop_token and this token.
  CancelToken(std::stop_token stop);

  // Asks to stop when `check` answers true. An empty std::function makes a
  // token that never asks to stop.
  template <class Check>
    requires(!std::is_same_v<std::remove_cvref_t<Check>, CancelToken> &&
             !std::is_same_v<std::remove_cvref_t<Check>, std::stop_token> &&
             !std::is_same_v<std::remove_cvref_t<Check>, std::nullptr_t> &&
             std::is_invocable_r_v<bool, std::remove_cvref_t<Check>&>)
  CancelToken(Check&& check)
      : check_(std::forward<Check>(check)) {}

  // True when the work should stop now.
  bool Cancelled() const { return check_ && check_(); }

  // False for a token that can never ask to stop (one made from nothing),
  // so a wait can skip the unlock-and-ask step of its slices.
  explicit operator bool() const noexcept { return static_cast<bool>(check_); }

 private:
  std::function<bool()> check_;
};

}  // namespace vell
