// The program version lives in core, where the self-update and the setup share it.
#pragma once
#include "core/version.h"
