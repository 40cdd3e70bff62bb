#include "securityutility.h"

CSecurityUtility::~CSecurityUtility() = default;
