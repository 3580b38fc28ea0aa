// A host process of its own for the launch: starts the decoder on the image
// and waits, so that a test can end this process in the middle of a run.
// Arguments: capture folder (with its backslash), image name, report name.
#include "capture/decoder_launch.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        return 100;
    }
    const DecoderRun run = LaunchImageDecoder(argv[1], argv[2], argv[3], CKwString());
    return run.outcome == DecoderOutcome::Ended ? 0 : 101;
}
