#include "library/FenzoContentRoot.h"
#include "service/FenzoContentServiceProgram.h"

namespace
{
// The shipped configuration. Everything is compiled in: the program reads no file and no
// environment setting of its own, and it fetches https only (the URL policy it links refuses the
// development flags whatever they say).
rfenzo::FenzoContentServiceProgramSettings makeShippedSettings()
{
    rfenzo::FenzoContentServiceProgramSettings settings;
    settings.trustedKeys = rfenzo::FenzoContentServiceProgram::makeTrustedKeys (rfenzo::getCompiledContentKey());
    settings.contentRoot = rfenzo::getFenzoContentRoot();

    auto& config = settings.config;
    config.catalogUrl = "https://content.quillory.com/rfenzo-content/beta/v1/catalog.json";
    config.signatureUrl = "https://content.quillory.com/rfenzo-content/beta/v1/catalog.sig";
    config.pluginVersion = "1.1.5";
    config.catalogTimeoutMs = 10000;
    config.archiveTimeoutMs = 30000;
    config.allowFileUrls = false;
    config.downloadChunkDelayMs = 0;
    config.installDelayMs = 0;
    config.allowLoopbackServer = false;
    return settings;
}
} // namespace

int main (int argc, char* argv[])
{
    return rfenzo::FenzoContentServiceProgram::run (argc, argv, makeShippedSettings);
}
