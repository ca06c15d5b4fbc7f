#pragma once

#include "boards.h"
