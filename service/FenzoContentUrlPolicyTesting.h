#pragma once

namespace rfenzo::test
{
/** Port of the development content server that test builds permit with allowLoopbackServer.
    It starts as 48731; tests move it to the ephemeral port of their own loopback server so that
    they can run in parallel. Exists only in test executables. Safe from any thread.
*/
void setLoopbackContentServerPort (int newPort) noexcept;
int getLoopbackContentServerPort() noexcept;
} // namespace rfenzo::test
