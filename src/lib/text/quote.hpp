#pragma once

// The quoted-string form lives in lib/quote; this header offers it under lib/text too.
#include "lib/quote/quote.hpp"
