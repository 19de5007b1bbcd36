package qtest;

import java.rmi.Remote;
import java.rmi.RemoteException;

/** The remote bean of the registry fixture. */
public interface RmiGreeter extends Remote {
    String greet(String name) throws RemoteException;
    int visits() throws RemoteException;
}
