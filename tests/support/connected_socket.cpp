// Connecting a socket of our platform layer to a scripted unit, as the console would.
#include "tests/support/connected_socket.h"

SOCKET ConnectedSocket(ScriptedUnit& peer) {
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(peer.Port());
    target.sin_addr.s_addr = inet_addr("127.0.0.1");
    if (connect(s, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0 || !peer.Accept()) {
        closesocket(s);
        return 0;
    }
    return s;
}
