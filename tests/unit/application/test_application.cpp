// The application object's parts that need no object of their own: the offline environment and
// the service state on the controller.

#include "../kvrinterface/interfacetest.h"
#include "orvtoolsapplication.h"

namespace {

TEST(OfflineEnvironment, CindraReadAsADecimalOne)
{
    const struct {
        const char* value;   // null: unset
        bool offline;
    } rows[] = {{"1", true}, {"01", true}, {"2", false}, {"yes", false}, {"", false}, {"0x1", false}, {nullptr, false}};
    for (const auto& row : rows) {
        // Scoped to one row, so each row sees only its own value; the unset row clears the
        // variable itself.
        std::unique_ptr<orvtest::ScopedEnv> cindra;
        if (row.value)
            cindra.reset(new orvtest::ScopedEnv("CINDRA", row.value));
        else
            qunsetenv("CINDRA");
        EXPECT_EQ(CORVTOOLSApplication::readOfflineEnvironment(), row.offline) << (row.value ? row.value : "unset");
    }
}

class ServiceState : public InterfaceTest
{
protected:
    ServiceState() : InterfaceTest(QStringLiteral("registered")) {}
};

TEST_F(ServiceState, WrittenOnlyWhenItChanges)
{
    ASSERT_EQ(page(A)["ServiceState"], "Stopped");
    const auto serviceState = [this](const char* state) {
        CPagesHold hold(*cache);
        return CORVTOOLSApplication::setServiceState(hold, state);
    };
    // This differs from the stored "Stopped" only in case, and nothing is written, so the
    // comparison ignores case.
    EXPECT_EQ(serviceState("STOPPED"), OK);
    EXPECT_TRUE(writes().isEmpty());

    EXPECT_EQ(serviceState("Running"), OK);
    EXPECT_EQ(lines(writes()), lines({"rawpatch " + A}));
    EXPECT_EQ(page(A)["ServiceState"], "Running");

    // With the patch refused, the call fails with REST_BAD_REQUEST and the page keeps "Running".
    refuse("rawpatch", A);
    EXPECT_EQ(serviceState("Stopped"), REST_BAD_REQUEST);
    EXPECT_EQ(page(A)["ServiceState"], "Running");
}

}  // namespace
