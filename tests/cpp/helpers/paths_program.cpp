// A program on the signal layer for the tests of paths shared between
// programs: it reads one command a line from standard input and answers one
// line ("ok ..." or "error <what>") on standard output.  The chassis is the
// shared one XELSIM_SHARED names.
//
//   open RESOURCE [keep]      a Card (keep: keep_relays)
//   label TEXT                set_owner_label
//   connect A B | disconnect A B | disconnect-everyone A B | take-over A B
//   disconnect-all | disconnect-all-everyone | initialise [force]
//   reserve | unreserve       a Reservation held until unreserve
//   list                      "ok a->b:pid:mine:orphaned ..." in the card's order
//   random N SEED             N random connects and disconnects of its own paths
//   close | release | exit
#include <iostream>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>

#include "xelpxi/xelpxi.hpp"

int main() {
    std::unique_ptr<xelpxi::Card> card;
    std::optional<xelpxi::Reservation> reservation;
    std::string line;
    std::cout.setf(std::ios::unitbuf);
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string command, a, b;
        in >> command >> a >> b;
        try {
            std::string answer;
            if (command == "open") {
                card = b == "keep" ? std::make_unique<xelpxi::Card>(a, xelpxi::keep_relays)
                                   : std::make_unique<xelpxi::Card>(a);
            } else if (command == "label") {
                card->set_owner_label(a);
            } else if (command == "connect") {
                card->connect(a, b);
            } else if (command == "disconnect") {
                card->disconnect(a, b);
            } else if (command == "disconnect-everyone") {
                card->disconnect(a, b, xelpxi::everyone);
            } else if (command == "take-over") {
                card->take_over(a, b);
            } else if (command == "disconnect-all") {
                card->disconnect_all();
            } else if (command == "disconnect-all-everyone") {
                card->disconnect_all(xelpxi::everyone);
            } else if (command == "initialise") {
                card->initialise(a == "force");
            } else if (command == "reserve") {
                reservation = card->reserve();
            } else if (command == "unreserve") {
                reservation.reset();
            } else if (command == "list") {
                for (const xelpxi::Connection &c : card->connection_details())
                    answer += " " + c.route.first + "->" + c.route.second + ":" + std::to_string(c.owner.pid) + ":" +
                              (c.mine ? "mine" : "other") + ":" + (c.orphaned ? "orphaned" : "live");
            } else if (command == "random") {
                // Connects and disconnects paths of its own at random; a
                // path another program holds is left alone.
                std::mt19937 random(static_cast<unsigned>(std::stoul(b)));
                const std::vector<std::string> names = card->channels();
                const int times = std::stoi(a);
                for (int i = 0; i < times; ++i) {
                    std::vector<xelpxi::Route> own;
                    for (const xelpxi::Connection &c : card->connection_details())
                        if (c.mine) own.push_back(c.route);
                    if (!own.empty() && random() % 2 == 0) {
                        const xelpxi::Route &r = own[random() % own.size()];
                        card->disconnect(r.first, r.second);
                        continue;
                    }
                    const std::string &x = names[random() % names.size()];
                    const std::string &y = names[random() % names.size()];
                    if (card->can_connect(x, y) == xelpxi::PathCapability::path_available) card->connect(x, y);
                }
            } else if (command == "close") {
                reservation.reset();
                card->close();
            } else if (command == "release") {
                card->release();
            } else if (command == "exit") {
                return 0;
            } else {
                throw std::runtime_error("unknown command " + command);
            }
            std::cout << "ok" << answer << std::endl;
        } catch (const std::exception &e) {
            std::cout << "error " << e.what() << std::endl;
        }
    }
    return 0;
}
