// The command line's JSON text: the core's.
#pragma once

#include "core/text/json.h"

namespace listora::cli {

using listora::IsUtf8;
using listora::JsonString;

}  // namespace listora::cli
