// Channels is header-only; this unit keeps the driver library's file list stable.
#include "cycle/channels.h"
