// LocalCard: an xelpxi::Card behind CardInterface, so that one program
// drives local and remote cards alike.
#include "xelpxi/remote.hpp"

namespace xelpxi {

namespace {
// Holds a Reservation by value behind the CardReservation interface, so code that got it from
// LocalCard::reserve need not know which kind of card it came from.
class LocalReservation final : public CardReservation {
public:
    // Takes the reservation by value and moves it on, so this object becomes the holder and the
    // argument is left moved from.
    explicit LocalReservation(Reservation r) : reservation_(std::move(r)) {}
    void release() override { reservation_.release(); }
    bool active() const override { return reservation_.active(); }

private:
    Reservation reservation_;
};
}  // namespace

// Nothing here catches what Card's constructor throws, so a card that cannot be opened leaves no
// LocalCard.
LocalCard::LocalCard(const std::string &resource) : card_(resource) {}
// Takes over a Card that is open already. The caller's Card is moved from and no longer the one to
// use.
LocalCard::LocalCard(Card card) : card_(std::move(card)) {}
LocalCard::~LocalCard() = default;

std::string LocalCard::resource() const { return card_.resource(); }
std::string LocalCard::model() const { return card_.model(); }
int LocalCard::type() const { return card_.type(); }
int LocalCard::rows() const { return card_.rows(); }
int LocalCard::columns() const { return card_.columns(); }
std::vector<std::string> LocalCard::channels() const { return card_.channels(); }
void LocalCard::connect(const std::string &a, const std::string &b) { card_.connect(a, b); }
void LocalCard::disconnect(const std::string &a, const std::string &b) { card_.disconnect(a, b); }
// The Everyone parameter has no name because its type does the work: it picks this overload, and
// passing the constant everyone picks the matching one in Card. Dropping it from the call would
// compile and quietly run the narrower disconnect. The same holds for disconnect_all and
// take_over.
void LocalCard::disconnect(const std::string &a, const std::string &b, Everyone) { card_.disconnect(a, b, everyone); }
void LocalCard::disconnect_all() { card_.disconnect_all(); }
void LocalCard::disconnect_all(Everyone) { card_.disconnect_all(everyone); }
void LocalCard::take_over(const std::string &a, const std::string &b) { card_.take_over(a, b); }
void LocalCard::take_over(const std::string &a, const std::string &b, Everyone) { card_.take_over(a, b, everyone); }
PathCapability LocalCard::can_connect(const std::string &a, const std::string &b) const { return card_.can_connect(a, b); }
std::vector<Route> LocalCard::connections() const { return card_.connections(); }
std::vector<Connection> LocalCard::connection_details() const { return card_.connection_details(); }
void LocalCard::connect_multiple(const std::string &routes) { card_.connect_multiple(routes); }
void LocalCard::disconnect_multiple(const std::string &routes) { card_.disconnect_multiple(routes); }
void LocalCard::reroute(const std::string &d, const std::string &c) { card_.reroute(d, c); }
void LocalCard::set_source_channel(const std::string &channel, bool source) { card_.set_source_channel(channel, source); }
bool LocalCard::is_source_channel(const std::string &channel) const { return card_.is_source_channel(channel); }
void LocalCard::set_configuration_channel(const std::string &channel, bool configuration) {
    card_.set_configuration_channel(channel, configuration);
}
bool LocalCard::is_configuration_channel(const std::string &channel) const { return card_.is_configuration_channel(channel); }
void LocalCard::set_settling_time(std::chrono::microseconds t) { card_.set_settling_time(t); }
std::chrono::microseconds LocalCard::settling_time() const { return card_.settling_time(); }
bool LocalCard::is_debounced() const { return card_.is_debounced(); }
// Blocks the calling thread in the Card's own wait; nothing is added to the timeout here.
void LocalCard::wait_for_debounce(std::chrono::milliseconds timeout) const { card_.wait_for_debounce(timeout); }
Identity LocalCard::identity() const { return card_.identity(); }
float LocalCard::temperature() const { return card_.temperature(); }
SelfTestResult LocalCard::self_test(bool force) { return card_.self_test(force); }
// The Card's reservation is moved into a heap object that the caller owns. Its release and active
// then go straight to that reservation, not back through this LocalCard.
std::unique_ptr<CardReservation> LocalCard::reserve() { return std::make_unique<LocalReservation>(card_.reserve()); }
long long LocalCard::update_firmware(const std::string &image_path, std::function<void(const UpdateProgress &)> progress) {
    // progress came by value, so it is moved on instead of being copied a second time. The Card's
    // result is returned as it is, and its exceptions pass through.
    return card_.update_firmware(image_path, std::move(progress));
}
std::map<std::string, std::uint64_t> LocalCard::relay_counts() const { return card_.relay_counts(); }
std::uint64_t LocalCard::relay_count(const std::string &relay) const { return card_.relay_count(relay); }
std::uint64_t LocalCard::rated_relay_operations() const { return card_.rated_relay_operations(); }
std::string LocalCard::relay_identity() const { return card_.relay_identity(); }
std::vector<std::string> LocalCard::path(const std::string &a, const std::string &b) const { return card_.path(a, b); }

}  // namespace xelpxi
