// The inspector window lives in inspector/; the start-up creates it.
#pragma once

#include "inspector/form2.h"
