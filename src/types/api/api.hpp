#pragma once

// Every record of the orchestrator's REST API around the domain records.

#include "types/api/metrics.hpp"
#include "types/api/nodestats.hpp"
#include "types/api/paging.hpp"
#include "types/api/requests.hpp"
#include "types/api/responses.hpp"
