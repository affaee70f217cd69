#pragma once
// Which external link the user's last action may open. A link opens in the
// browser only for something the user did, and one thing the user did opens
// one link, however many clicks a script adds to it.
//
// Two kinds of action grant an opening:
//   - a press of a mouse button or a key, or a touch, seen by the view's
//     window: it does not say which link it is for;
//   - the page's own report that the user activated a link (a click the
//     engine marks as trusted: a real click, Return on a focused link, a tap,
//     or the "press" of an assistive technology, which never reaches the
//     window as input): it names the link, and only that link may open.
// The later grant replaces an unused earlier one, so a press followed by the
// trusted click it caused is still one opening, now for the clicked link.
#include <string>
#include <string_view>

namespace vantrel::shell {

class LinkPermit {
 public:
  // A press or touch in the view: the next link opened may be any.
  void grant_any();
  // The user activated the link to `uri`: the next opening may be that link
  // only.
  void grant_link(std::string uri);
  // The page asks to open `uri` for a user gesture: true, and the grant is
  // used up, when the pending grant covers it; false otherwise (a grant for
  // another link stays pending for its own navigation).
  bool take(std::string_view uri);

 private:
  enum class Grant { none, any, one_link };
  Grant grant_ = Grant::none;
  std::string link_;
};

}  // namespace vantrel::shell
