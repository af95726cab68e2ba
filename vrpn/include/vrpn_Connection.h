#pragma once

// Connections are private to each remote object in our layer; the type exists
// so that the constructor keeps VRPN's signature. Only nullptr is accepted.
class vrpn_Connection;
