#pragma once

#include <juce_core/juce_core.h>

namespace rfenzo
{
/** The content service's fixed configuration, built in main and handed to the service by value.

    The shipped program accepts only https URLs whatever the two permission flags say: the code
    that honours them is linked into test executables only.
*/
struct FenzoContentServiceConfig
{
    juce::String catalogUrl;            /**< the signed remote catalog */
    juce::String signatureUrl;          /**< its detached signature; empty means catalogUrl + ".sig" */
    juce::String pluginVersion;         /**< compared with each pack's minimum plug-in version */
    int catalogTimeoutMs = 10000;       /**< connection time-out of the catalog and signature fetches */
    int archiveTimeoutMs = 30000;       /**< connection time-out of a pack archive fetch */
    bool allowFileUrls = false;         /**< also permit "file://" URLs and the two delays below */
    int downloadChunkDelayMs = 0;       /**< pause after each archive chunk (at most 100 ms), with allowFileUrls */
    int installDelayMs = 0;             /**< pause before each import, with allowFileUrls */
    bool allowLoopbackServer = false;   /**< also permit the development server on the loopback address */
};
} // namespace rfenzo
