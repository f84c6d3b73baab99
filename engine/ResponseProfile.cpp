#include "engine/ResponseProfile.h"

namespace rfenzo
{

const ResponseProfileDefinition& getResponseProfile (FenzoResponseSpace space) noexcept
{
    switch (space)
    {
        case FenzoResponseSpace::studioRoom:    return getStudioRoomProfile();
        case FenzoResponseSpace::concreteStair: return getConcreteStairProfile();
        case FenzoResponseSpace::chamber:       return getChamberProfile();
        case FenzoResponseSpace::cathedral:     break;
    }

    // Unknown values (a stored byte from a newer or damaged state) fall back to the default space.
    return getCathedralProfile();
}

} // namespace rfenzo
