// The owners a folder on the way to the work folder may have, on the system's
// own security identifiers. (Wine reports every file as the user's own, so
// the folders themselves cannot show another owner here.)
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "win32/core/windows_api.h"

namespace windows_test {
namespace {

// A security identifier made from its text, freed with the object.
class Sid {
 public:
  explicit Sid(const char* text) { EXPECT_NE(::ConvertStringSidToSidA(text, &sid_), 0) << text; }
  ~Sid() { ::LocalFree(sid_); }
  Sid(const Sid&) = delete;
  Sid& operator=(const Sid&) = delete;
  ::PSID get() const { return sid_; }

 private:
  ::PSID sid_ = nullptr;
};

// The user this test runs as, as its token names him.
std::string CurrentUser() {
  ::HANDLE token = nullptr;
  unsigned char user[256];
  ::DWORD size = 0;
  std::string text;
  char* sid = nullptr;
  if (::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token) != 0 &&
      ::GetTokenInformation(token, TokenUser, user, sizeof user, &size) != 0 &&
      ::ConvertSidToStringSidA(reinterpret_cast<::TOKEN_USER*>(user)->User.Sid, &sid) != 0) {
    text = sid;
    ::LocalFree(sid);
  }
  if (token != nullptr) ::CloseHandle(token);
  return text;
}

TEST(WindowsFolderOwners, AreTheUserTheSystemTheAdministratorsOrTheInstallerService) {
  const std::string user = CurrentUser();
  ASSERT_FALSE(user.empty());
  const Sid self(user.c_str());
  struct Row {
    std::string owner;
    bool trusted;
  };
  const std::vector<Row> rows = {
      {user, true},
      {"S-1-5-18", true},                                                        // the system
      {"S-1-5-32-544", true},                                                    // the administrators
      {"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464", true},  // the installer service
      {"S-1-5-21-1-2-3-1001", false},                                            // another user
      {user.substr(0, user.rfind('-')) + "-4242", false},                        // another user of the machine
      {"S-1-5-32-545", false},                                                   // the users
      {"S-1-1-0", false},                                                        // everyone
      {"S-1-5-11", false},                                                       // the authenticated users
      {"S-1-3-0", false},                                                        // the creator owner
      {"S-1-5-80-1-2-3-4-5", false},                                             // another service
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.owner);
    const Sid owner(row.owner.c_str());
    EXPECT_EQ(plat::win::IsTrustedOwner(owner.get(), self.get()), row.trusted);
  }
}

}  // namespace
}  // namespace windows_test
