#pragma once

#include <gmock/gmock.h>

#include "base/status.h"

namespace testsupport {

// ASSERT_THAT(DoIt(), IsOk()): a failure shows the status's message.
MATCHER(IsOk, "is ok") {
  if (!arg.ok()) *result_listener << "failed with \"" << arg.message() << "\"";
  return arg.ok();
}

// A failure whose message contains `text`.
MATCHER_P(FailsWith, text, std::string("fails with a message containing \"") + text + "\"") {
  if (arg.ok()) {
    *result_listener << "is ok";
    return false;
  }
  *result_listener << "failed with \"" << arg.message() << "\"";
  return arg.message().find(text) != std::string::npos;
}

}  // namespace testsupport
