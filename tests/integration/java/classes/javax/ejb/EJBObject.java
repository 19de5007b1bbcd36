package javax.ejb;

/** Test stub of the bean server's remote object interface. */
public interface EJBObject extends java.rmi.Remote {
    EJBHome getEJBHome() throws java.rmi.RemoteException;
}
