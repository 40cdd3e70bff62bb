/*
 * Gives CORVToolsServiceManager's destructor an empty body, defined in this source file.
 */
#include "orvtoolsservicemanager.h"

CORVToolsServiceManager::~CORVToolsServiceManager() {}
