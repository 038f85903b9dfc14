// SPDX-License-Identifier: GPL-3.0-or-later
// The bridge's reading of a page message and its reply texts: a message is the
// JSON text of {cmd, args}, its length checked before anything is copied, and every
// reply a line of {ok} (with a byte answer's length) before the value.
#include <gtest/gtest.h>

#include <string>

#include "shell/gtk/bridge.h"

namespace quarvel::shell {
namespace {

// A script context of the web engine's, as the bridge receives messages in.
struct Script {
  JSCContext* context = jsc_context_new();
  ~Script() { g_object_unref(context); }
  // The value of a script expression; the caller releases it.
  JSCValue* eval(const std::string& code) { return jsc_context_evaluate(context, code.c_str(), -1); }
};

TEST(PageMessage, IsAStringWhoseLengthIsCheckedBeforeItIsCopied) {
  Script script;
  struct Case {
    std::string code;
    std::size_t limit;
    std::string want;  // the text, or "refused: " and the refusal
  };
  const Case cases[] = {
      {R"('{"cmd":"x","args":{}}')", 100, R"({"cmd":"x","args":{}})"},
      {"'\\u00e9\\u00e9\\u00e9\\u00e9\\u00e9'", 10, "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"},  // 5 units, 10 bytes
      // Over the limit in UTF-16 units: refused before its UTF-8 is made.
      {"'x'.repeat(11)", 10,
       "refused: invalid message: the request is 11 characters long, more than 10 bytes, the limit for it"},
      // Within it in units, over it in bytes.
      {"'\\u00e9'.repeat(6)", 10,
       "refused: invalid message: the request is 12 bytes long, more than 10 bytes, the limit for it"},
      {R"(({cmd: "x", args: {}}))", 100, "refused: invalid message: expected {cmd, args}"},
      {"42", 100, "refused: invalid message: expected {cmd, args}"},
  };
  for (const Case& c : cases) {
    JSCValue* value = script.eval(c.code);
    auto text = page_message_text(value, c.limit);
    EXPECT_EQ(text ? std::string(text->view()) : "refused: " + text.error(), c.want) << c.code;
    g_object_unref(value);
  }
}

TEST(PageMessage, JustOverTheRealLimitIsRefusedByItsLength) {
  Script script;
  JSCValue* value = script.eval("'x'.repeat(" + std::to_string(kMaxRequestBytes + 1) + ")");
  auto text = page_message_text(value);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error(),
            "invalid message: the request is 269484033 characters long, more than 257 MiB, the limit for it");
  g_object_unref(value);
}

TEST(ReplyEnvelope, IsAHeadLineOfOkThenTheValueOrTheBytes) {
  const std::pair<Answer, std::string> cases[] = {
      {ok_answer(R"({"a":[1,"x\ny"]})"), "{\"ok\":true}\n{\"a\":[1,\"x\\ny\"]}"},
      {shell_error_answer("Command nope not found"), "{\"ok\":false}\n\"Command nope not found\""},
      {ok_bytes_answer({137, 80, 78}), "B{\"ok\":true,\"length\":3}\niVBO"},
      {ok_bytes_answer({}), "B{\"ok\":true,\"length\":0}\n"},
  };
  for (const auto& [answer, want] : cases) EXPECT_EQ(reply_envelope(answer), want);
}

}  // namespace
}  // namespace quarvel::shell
