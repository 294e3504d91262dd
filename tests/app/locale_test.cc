/*
 * Runs locale_language against a table of values for four locale variables, assigned inside a
 * private environment, and expects either zh-CN or en-US.
 */
#include "app/locale.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "support/private_env.h"

namespace tv::app {
namespace {

struct LocaleCase {
  std::optional<std::string> language, lc_all, lc_messages, lang;
  const char* expected;
};

TEST(LocaleLanguage, TheFirstSetVariableInGettextOrderDecides) {
  using std::nullopt;
  // The deciding variable settles the result even when it is not Chinese: LC_ALL "C" gives en-US
  // although LANG is zh_CN. In a LANGUAGE list the first entry decides, so "en_US:zh_CN" gives
  // en-US. Matching is case-sensitive, and other languages fall back to en-US.
  const LocaleCase cases[] = {
      {nullopt, nullopt, nullopt, nullopt, "en-US"},
      {nullopt, nullopt, nullopt, "zh_CN.UTF-8", "zh-CN"},
      {"en", nullopt, nullopt, "zh_CN.UTF-8", "en-US"},
      {"zh_TW:en", nullopt, nullopt, "en_US.UTF-8", "zh-CN"},
      {"en_US:zh_CN", nullopt, nullopt, "zh_CN.UTF-8", "en-US"},
      {"", nullopt, nullopt, "zh_CN.UTF-8", "zh-CN"},  // empty counts as unset
      {nullopt, "zh_CN.UTF-8", "en_US.UTF-8", "en_US.UTF-8", "zh-CN"},
      {nullopt, "C", nullopt, "zh_CN.UTF-8", "en-US"},
      {nullopt, nullopt, "zh_SG", "en_GB", "zh-CN"},
      {nullopt, "", "", "zh", "zh-CN"},
      {nullopt, nullopt, nullopt, "C.UTF-8", "en-US"},
      {nullopt, nullopt, nullopt, "POSIX", "en-US"},
      {nullopt, nullopt, nullopt, "ZH_CN", "en-US"},
      {nullopt, nullopt, nullopt, "z", "en-US"},
      {nullopt, nullopt, nullopt, "ja_JP.UTF-8", "en-US"},
      {"zh_CN.\xff", nullopt, nullopt, "zh_CN.UTF-8", "en-US"},
  };
  test::PrivateEnv env;
  for (const LocaleCase& c : cases) {
    // Every row assigns all four variables, since a value left over from the previous row could
    // decide this one.
    env.set("LANGUAGE", c.language);
    env.set("LC_ALL", c.lc_all);
    env.set("LC_MESSAGES", c.lc_messages);
    env.set("LANG", c.lang);
    EXPECT_EQ(locale_language(), c.expected)
        << c.language.value_or("-") << " | " << c.lc_all.value_or("-") << " | " << c.lc_messages.value_or("-")
        << " | " << c.lang.value_or("-");
  }
}

}  // namespace
}  // namespace tv::app
