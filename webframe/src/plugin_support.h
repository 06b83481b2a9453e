// What the core plugins share (private): the command kit.
#pragma once

#include "webframe/command.h"
