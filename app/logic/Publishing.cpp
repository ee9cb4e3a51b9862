#include "app/logic/Publishing.h"
