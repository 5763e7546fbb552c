/*
 * Checks how zarn::Error builds its messages. A context() call wraps an error as its cause and
 * full_text() joins the chain outermost first. OS numbers and std::error_code values become text
 * ending in a code suffix, and control-protocol codes are stored beside the text. The wide-string
 * helpers are also checked to convert UTF-16 to UTF-8 and back without losing unpaired surrogates.
 */
#include <cerrno>
#include <regex>

#include <gtest/gtest.h>

#include "zarn/control/protocol.hpp"
#include "zarn/control/wide.hpp"
#include "zarn/error.hpp"

namespace {

TEST(Error, FullTextJoinsTheChainOutermostFirst) {
  zarn::Error inner("the control pipe belongs to another user", zarn::ErrorKind::permission_denied);
  zarn::Error outer = inner.context("connecting to the daemon");
  EXPECT_EQ(outer.message(), "connecting to the daemon");
  EXPECT_EQ(outer.full_text(), "connecting to the daemon: the control pipe belongs to another user");
  ASSERT_NE(outer.cause(), nullptr);
  // The chain is exactly two deep, since inner was built directly and has no cause of its own.
  EXPECT_EQ(outer.cause()->cause(), nullptr);
}

TEST(Error, OsErrorsEndWithTheirCode) {
  zarn::Error e = zarn::Error::os(2);
  // The pattern asks only for non-blank text with no leading or trailing space before the suffix,
  // so the test holds whatever wording the platform gives code 2.
  EXPECT_TRUE(std::regex_match(e.message(), std::regex(R"(\S.*\S \(os error 2\))"))) << e.message();
  EXPECT_EQ(e.os_code(), 2);
}

TEST(Error, CodesKeepTheirOwnCategoryAndMessage) {
  const std::error_code denied = std::make_error_code(std::errc::permission_denied);
  const zarn::Error e = zarn::Error::from(denied);
#ifdef _WIN32
  // A C library errno is not a Windows code: 13 there is another message.
  EXPECT_EQ(e.message(), std::generic_category().message(EACCES) + " (generic error " + std::to_string(EACCES) + ")");
  EXPECT_EQ(e.os_code(), std::nullopt);
#else
  // Here a generic errno and an OS code share one numbering, so from() gives the same message and
  // os_code as os().
  EXPECT_EQ(e.message(), zarn::Error::os(EACCES).message());
  EXPECT_EQ(e.os_code(), EACCES);
#endif
  // A system_category code is handled like os(), so code 5 yields the same message either way.
  EXPECT_EQ(zarn::Error::from(std::error_code(5, std::system_category())).message(), zarn::Error::os(5).message());

  // The engine's codes travel beside the text, not inside it alone.
  const zarn::Error ticket = zarn::Error("no such ticket (BadTicket)").with_code(zarn::control::ErrorCode::BadTicket);
  EXPECT_EQ(ticket.code(), zarn::control::ErrorCode::BadTicket);
  EXPECT_NE(ticket.code(), zarn::control::ErrorCode::UnknownStream);
  EXPECT_EQ(ticket.code().message(), "BadTicket");
  EXPECT_EQ(ticket.os_code(), std::nullopt);
  // An Error made from text alone carries no code, and code() tests false.
  EXPECT_FALSE(zarn::Error("plain").code());
}

TEST(Wide, UnpairedSurrogatesSurviveTheRoundTrip) {
  const std::u16string cases[] = {u"", u"C:\\Users\\Zoë\\AppData", u"\xD83D\xDE00", std::u16string(1, u'\xD800'),
                                  std::u16string{u'a', u'\xDC00', u'b'}};
  for (const auto& c : cases) {
    EXPECT_EQ(zarn::control::to_utf16(zarn::control::to_utf8(c)), c);
  }
  // A lone high surrogate is written as the three bytes of its code point.
  EXPECT_EQ(zarn::control::to_utf8(std::u16string(1, u'\xD800')), "\xED\xA0\x80");
  EXPECT_EQ(zarn::control::to_utf8(std::u16string(u"\xD83D\xDE00")), "\xF0\x9F\x98\x80");
}

}  // namespace
