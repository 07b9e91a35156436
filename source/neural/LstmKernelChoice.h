#pragma once

// Which kernel steps the networks, and how a stereo pair is stepped. The best kernel and each
// kernel's faster stereo path are chosen by themselves on first use; the setters here let the
// tests and benchmarks run every kernel and path on one machine.

/** The instruction sets the network step has a kernel for. */
enum class LstmIsa
{
    scalar,
    sse41,
    avx2,
    avx512
};

/** The fastest kernel this processor and operating system can run. */
LstmIsa bestSupportedLstmIsa();

/** True when this machine can run the given kernel (scalar always can). */
bool isLstmIsaSupported (LstmIsa isa);

/** Makes every model in the process use the given kernel from the next block on.
    Returns false, and changes nothing, when the machine cannot run it. Meant for tests
    and benchmarks; normally the best kernel is chosen once, on first use.
*/
bool setLstmIsa (LstmIsa isa);

/** The kernel the run functions use now. */
LstmIsa activeLstmIsa();

/** A short lower-case name of the kernel, for test traces and benchmark labels. */
const char* lstmIsaName (LstmIsa isa);

/** How the stereo run functions step their two channels. */
enum class LstmStereoPath
{
    /** Whichever of the two below is faster on the active kernel. */
    preferred,
    /** Both channels in one pass over the weights, each weight loaded once for both. */
    paired,
    /** One channel's block, then the other's. */
    twoMonoPasses
};

/** Makes every stereo run take this path from the next block on. Meant for tests and benchmarks;
    both paths give the same results to the bit. */
void setLstmStereoPath (LstmStereoPath path);

/** True when a stereo run on this kernel, with the path now set, steps both channels in one pass. */
bool lstmPairsStereo (LstmIsa isa);
