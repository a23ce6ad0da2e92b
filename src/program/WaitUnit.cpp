#include "WaitUnit.h"
