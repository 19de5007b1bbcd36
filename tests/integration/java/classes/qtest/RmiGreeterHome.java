package qtest;

import java.rmi.Remote;
import java.rmi.RemoteException;

/** The home the registry fixture binds: create gives a remote bean. */
public interface RmiGreeterHome extends Remote {
    RmiGreeter create() throws RemoteException;
}
