/*
 * Decides how an update's start, success or failure moves the firmware update state, and applies
 * that move to a shared atomic. Pure functions map old state to new, and the mark functions pass
 * them to one compare-and-swap loop.
 */
#include "update/updatestate.h"

#include "device/quorvexdevice.h"

using S = FirmwareUpdateState;

// Records which way the update began, so a later failure can tell them apart: UpdateAvailable
// leads to UpdatingOffered, then OfferedUpdateFailed.
FirmwareUpdateState stateAfterUpdateStarted(FirmwareUpdateState state)
{
    switch (state) {
    case S::NotChecked:
    case S::UpToDate:
        return S::UpdatingManual;
    case S::UpdateAvailable:
        return S::UpdatingOffered;
    // BulkUpdating stays put here, so the outcome still resolves to a bulk result.
    default:
        return state;
    }
}

FirmwareUpdateState stateAfterUpdateSucceeded(FirmwareUpdateState state)
{
    switch (state) {
    case S::UpdatingOffered:
        return S::UpToDate;
    case S::BulkUpdating:
        return S::BulkUpdateDone;
    default:
        return state;
    }
}

// Not idempotent: a second call moves UpdatingOffered past OfferedUpdateFailed to UpdateAvailable.
FirmwareUpdateState stateAfterUpdateFailed(FirmwareUpdateState state)
{
    switch (state) {
    case S::Checking:
    case S::ManualUpdateFailed:
        return S::NotChecked;
    case S::UpdatingOffered:
        return S::OfferedUpdateFailed;
    case S::OfferedUpdateFailed:
        return S::UpdateAvailable;
    case S::UpdatingManual:
        return S::ManualUpdateFailed;
    case S::BulkUpdating:
        return S::BulkUpdateFailed;
    default:
        return state;
    }
}

namespace {

// next can run several times per call, as the weak exchange may also fail spuriously, so it must
// have no side effects.
void apply(std::atomic<FirmwareUpdateState>& state, FirmwareUpdateState (*next)(FirmwareUpdateState))
{
    FirmwareUpdateState seen = state.load();
    // On a lost race compare_exchange reloads seen, and the transition is decided anew from
    // the state another thread just wrote.
    while (!state.compare_exchange_weak(seen, next(seen))) {
    }
}

} // namespace

void markUpdateStarted(std::atomic<FirmwareUpdateState>& state) { apply(state, stateAfterUpdateStarted); }
void markUpdateSucceeded(std::atomic<FirmwareUpdateState>& state) { apply(state, stateAfterUpdateSucceeded); }
void markUpdateFailed(std::atomic<FirmwareUpdateState>& state) { apply(state, stateAfterUpdateFailed); }

// Takes no device lock; the exchange in apply suffices.
void markUpdateStarted(QUORVEXDevice& device) { markUpdateStarted(device.updateState); }
void markUpdateSucceeded(QUORVEXDevice& device) { markUpdateSucceeded(device.updateState); }
void markUpdateFailed(QUORVEXDevice& device) { markUpdateFailed(device.updateState); }
