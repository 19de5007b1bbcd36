package qtest;

import java.rmi.RemoteException;

/** The remote bean of the registry fixture. */
public interface RmiGreeter extends javax.ejb.EJBObject {
    String greet(String name) throws RemoteException;
    int visits() throws RemoteException;
}
