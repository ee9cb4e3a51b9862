#include "app/logic/ExportFile.h"
