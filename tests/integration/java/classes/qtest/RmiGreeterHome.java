package qtest;

import java.rmi.RemoteException;

/** The home the registry fixture binds: create gives a remote bean. */
public interface RmiGreeterHome extends javax.ejb.EJBHome {
    RmiGreeter create() throws RemoteException;
}
