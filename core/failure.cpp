// Failure: the failure number and a note for people.
#include "core/failure.h"

#include <utility>

namespace kolpar {

Failure::Failure(int code, std::string context)
    : code_(code),
      context_(std::move(context)),
      message_("failure " + std::to_string(code) + (context_.empty() ? "" : ": " + context_)) {}

void fail(int code, std::string context) { throw Failure(code, std::move(context)); }

}  // namespace kolpar
