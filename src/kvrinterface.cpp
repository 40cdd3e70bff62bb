#include "kvrinterface.h"

#include "global.h"
#include "kvradapter.h"

static const char kOrvLogSource[] = "src/kvrinterface";

CKVRInterface::CKVRInterface(CKVRAdapter& adapter) : m_adapter(adapter) {}

CKVRInterface::~CKVRInterface() = default;
