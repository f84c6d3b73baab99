// The content service program as tests run it: the shipped program's run with the test signing
// key, and with settings that tests choose through options after the five shipped arguments.
// Only this executable knows these options; each is removed before the shipped argument check.
//
//   --testing-content-root <dir>     content root (default: the user's, as shipped)
//   --testing-catalog-url <url>      the catalog's URL
//   --testing-signature-url <url>    its signature's URL (default: the catalog's + ".sig")
//   --testing-loopback-port <port>   the port of the tests' loopback content server
//   --testing-allow-file-urls        also permit file:// URLs and the two delays
//   --testing-chunk-delay-ms <ms>    pause after every archive chunk
//   --testing-install-delay-ms <ms>  pause before every import
#include "library/FenzoContentRoot.h"
#include "service/FenzoContentServiceProgram.h"
#include "service/ServiceArguments.h"
#include "service/FenzoContentUrlPolicyTesting.h"

namespace
{
class TestingOptions
{
public:
    /** Removes every testing option (with its value) from arguments. */
    explicit TestingOptions (juce::StringArray& arguments)
    {
        for (int i = 1; i < arguments.size();)
        {
            const auto name = arguments[i];

            if (! name.startsWith ("--testing-"))
            {
                ++i;
                continue;
            }

            const bool isFlag = name == "--testing-allow-file-urls";
            values.set (name, isFlag ? juce::String ("1") : arguments[i + 1]);
            arguments.removeRange (i, isFlag ? 1 : 2);
        }
    }

    juce::String get (const juce::String& name) const   { return values[name]; }
    bool has (const juce::String& name) const           { return values.containsKey (name); }

private:
    juce::StringPairArray values;
};

rfenzo::FenzoContentServiceProgramSettings makeTestingSettings (const TestingOptions& options)
{
    rfenzo::FenzoContentServiceProgramSettings settings;
    settings.trustedKeys = rfenzo::FenzoContentServiceProgram::makeTrustedKeys (rfenzo::getCompiledContentKey());
    settings.contentRoot = options.has ("--testing-content-root") ? juce::File (options.get ("--testing-content-root"))
                                                                  : rfenzo::getFenzoContentRoot();

    auto& config = settings.config;
    config.catalogUrl = options.get ("--testing-catalog-url");
    config.signatureUrl = options.get ("--testing-signature-url");
    config.pluginVersion = "1.1.5";
    config.catalogTimeoutMs = 10000;
    config.archiveTimeoutMs = 10000;
    config.allowFileUrls = options.has ("--testing-allow-file-urls");
    config.downloadChunkDelayMs = options.get ("--testing-chunk-delay-ms").getIntValue();
    config.installDelayMs = options.get ("--testing-install-delay-ms").getIntValue();
    config.allowLoopbackServer = true;
    return settings;
}
} // namespace

int main (int argc, char* argv[])
{
    auto decoded = rfenzo::FenzoContentServiceProgram::makeArgumentList (argc, argv);

    if (! decoded.has_value())
        return rfenzo::serviceExitBadArguments;

    auto& arguments = *decoded;
    const TestingOptions options (arguments);

    if (options.has ("--testing-loopback-port"))
        rfenzo::test::setLoopbackContentServerPort (options.get ("--testing-loopback-port").getIntValue());

    return rfenzo::FenzoContentServiceProgram::run (arguments, [&options] { return makeTestingSettings (options); });
}
