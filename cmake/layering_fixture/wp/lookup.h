// A white-pages header that reaches sideways into reply/: the layering check must name it.
#pragma once

#include "core/text.h"
#include "reply/reply_text.h"
