/*
 * Each test gets a clock fixed to one millisecond and three customers that differ in which
 * optional columns are null, each row stamped by Stamp. Make builds a coordinator for sbs 1 and
 * store "1", both shown in the cycle's start log, with an optional client and no sink.
 */
#pragma once
// The cycle tests' fixture: a few customers and an employee in the fixture database, a manual
// clock, and coordinators made over them.

#include <memory>
#include <vector>

#include "SyncTestSupport.h"
#include "sync/uVelmoraSync.h"

class TCycleTest : public TSyncTest {
 protected:
  void SetUp() override {
    TSyncTest::SetUp();
    Clock->Set(EncodeDateTime(2024, 3, 5, 14, 7, 9, 42));
    Db.Exec(
        "insert into customer (cust_sid, sbs_no, first_name, last_name, email_addr, allow_email, active,"
        " modified_date) values (1, 1, 'Ann', 'Lee', 'ann@x.test', 1, 1, '" +
        Stamp(1) +
        "'),"
        " (2, 1, 'Bo', 'Ng', null, 0, 0, '" +
        Stamp(2) + "'), (3, 1, 'Cy', null, null, null, 1, '" + Stamp(3) +
        "');"
        "insert into employee (sbs_no, empl_id, rpro_full_name, active, modified_date) values"
        " (1, 7, 'Mary Smith', 1, '" +
        Stamp(1) + "');");
  }
  // With no client, the coordinator either runs dry or aborts, depending on the dry-run setting.
  std::unique_ptr<TVelmoraSyncCoordinator> Make(std::shared_ptr<IVelmoraClient> AClient = nullptr) {
    return std::make_unique<TVelmoraSyncCoordinator>(Db.Connection(), 1, "1", TVelmoraSyncCancelQuery(),
                                                     TVelmoraSyncDeps{Clock, std::move(AClient), nullptr});
  }
  // The watermarks as one comparable list.
  static std::vector<TDateTime> Watermarks() {
    return {VelmoraLastSyncLocations, VelmoraLastSyncUsers,  VelmoraLastSyncCustomers,
            VelmoraLastSyncProducts,  VelmoraLastSyncOrders, VelmoraLastSyncRefunds};
  }

  TRproFixture Db;
  std::shared_ptr<TManualClock> Clock = std::make_shared<TManualClock>();
};
