#pragma once
// Kept for the hosts' includes until they name state/app_context.hpp themselves.
#include "state/app_context.hpp"
