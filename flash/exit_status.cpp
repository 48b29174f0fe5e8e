/*
 * Turns exit statuses into the outcome names of results and summaries, and sorts an update file
 * that did not load into a signature refusal or a bad file. loadStatus decides by asking
 * signatureReason, so the two functions must list the same signature outcomes.
 */
#include "exit_status.h"

namespace flash {

const char* outcomeName(int status)
{
    switch (status) {
    case kProgrammed: return "programmed";
    case kCheckFailed: return "check-failed";
    case kUsage: return "usage";
    case kBadFile: return "bad-file";
    case kNoBus: return "no-bus";
    case kNoEcu: return "no-ecu";
    case kIdentifyFailed: return "identify-failed";
    case kNoFit: return "no-fit";
    case kSecurityRefused: return "security-refused";
    case kEraseFailed: return "erase-failed";
    case kTransferFailed: return "transfer-failed";
    case kChecksumRejected: return "checksum-rejected";
    case kMoreThanOneEcu: return "more-than-one-ecu";
    case kSeriesStopped: return "series-stopped";
    case kNotAuthentic: return "not-authentic";
    case kInterrupted: return "interrupted";
    // Any integer that is not one of the statuses above gets "unknown".
    default: return "unknown";
    }
}

int loadStatus(UpdateImage::Load outcome)
{
    // Only the four signature outcomes have a reason, so they give kNotAuthentic; every other
    // outcome gives kBadFile.
    return signatureReason(outcome) ? kNotAuthentic : kBadFile;
}

const char* signatureReason(UpdateImage::Load outcome)
{
    switch (outcome) {
    case UpdateImage::Load::NotSigned: return "not-signed";
    case UpdateImage::Load::UnknownKey: return "unknown-key";
    case UpdateImage::Load::SignatureMismatch: return "signature-mismatch";
    case UpdateImage::Load::BadSignatureLine: return "bad-signature-line";
    default: return nullptr;
    }
}

}  // namespace flash
