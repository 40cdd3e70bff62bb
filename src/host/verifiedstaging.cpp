/*
 * Builds a CVerifiedStaging that takes the given folder over by move.
 */
#include "verifiedstaging.h"

#include <utility>

CVerifiedStaging::CVerifiedStaging(CSafeFolder folder) : m_folder(std::move(folder)) {}
