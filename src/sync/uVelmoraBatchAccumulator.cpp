#include "sync/uVelmoraBatchAccumulator.h"

// clear() destroys the elements and keeps the capacity: a list never holds more than one batch,
// so the next batch of the pass reuses it.
void TVelmoraBatchAccumulator::Reset() {
  FCustomers.clear();
  FProducts.clear();
  FVariants.clear();
  FPurchases.clear();
  FLocations.clear();
  FUsers.clear();
  FOrderItems.clear();
  FRefunds.clear();
}
