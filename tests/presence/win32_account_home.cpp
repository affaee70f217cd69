/*
 * Finds the profile directory with two calls, one for its length and one for its text; an empty
 * path means the lookup failed.
 */
#include <windows.h>
#include <userenv.h>

#include <string>

#include "account_home.h"

namespace vantrel::presence::testing {

// The profile folder recorded for this process's user token.
std::filesystem::path account_home() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  DWORD size = 0;
  GetUserProfileDirectoryW(token, nullptr, &size);
  std::wstring home(size, L'\0');
  const bool found = size > 0 && GetUserProfileDirectoryW(token, home.data(), &size);
  CloseHandle(token);
  if (!found) return {};
  // The reported size counts the terminating null, which must not stay in the path.
  home.resize(home.find(L'\0'));
  return home;
}

}  // namespace vantrel::presence::testing
